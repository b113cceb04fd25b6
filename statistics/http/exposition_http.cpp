// The endpoint is prometheus-cpp's Exposer (civetweb inside), configured to
// stay open to scrapes while other clients hold connections: enough
// workers, short request and keep-alive timeouts, a bounded queue. Scrapes
// of /metrics are answered from civetweb's begin_request callback with the
// families of the collectable below, written by prometheus-cpp's serialiser
// (which escapes label values), so the endpoint adds no exposer_* families
// of its own and serves what the textfile holds.
#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/listen_probe.h"
#include "statistics/http/exposition_http.h"
#include "statistics/http/listen_address.h"

namespace quenfold::exposition {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricType typeOf(FamilyType type) {
  switch (type) {
    case FamilyType::counter:
      return MetricType::Counter;
    case FamilyType::gauge:
      return MetricType::Gauge;
    case FamilyType::histogram:
      break;
  }
  return MetricType::Histogram;
}

// The families of visitFamilies() as prometheus-cpp's serialiser takes them.
class Collector final : public FamilyVisitor {
 public:
  void family(const Family& family) override {
    MetricFamily& made = families.emplace_back();
    made.name = std::string(family.name);
    made.help = std::string(family.help);
    made.type = typeOf(family.type);
  }

  void sample(const Family& family, const std::string* label, double value) override {
    ClientMetric& metric = metricOf(label);
    if (family.type == FamilyType::counter) {
      metric.counter.value = value;
    } else {
      metric.gauge.value = value;
    }
  }

  void histogram(const Family& family, const Series& series, double sum) override {
    ClientMetric::Histogram& h = metricOf(series.label.get()).histogram;
    std::uint64_t cumulative = 0;
    for (int i = 0; i < kBuckets; ++i) {
      cumulative += series.buckets[i];
      h.bucket.push_back({cumulative, (*family.bounds)[i]});
    }
    cumulative += series.buckets[kBuckets];
    h.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
    h.sample_count = series.count;
    h.sample_sum = sum;
  }

  std::vector<MetricFamily> families;

 private:
  ClientMetric& metricOf(const std::string* label) {
    ClientMetric& metric = families.back().metric.emplace_back();
    if (label != nullptr) metric.label.push_back({"counter", *label});
    return metric;
  }
};

// The same families, in the same order, as the text of toText().
class StatisticsCollectable final : public prometheus::Collectable {
 public:
  explicit StatisticsCollectable(Snapshot snapshot) : snapshot_(std::move(snapshot)) {}

  std::vector<MetricFamily> Collect() const override {
    const std::shared_ptr<const State> state = snapshot_();
    Collector collector;
    visitFamilies(*state, collector);
    return std::move(collector.families);
  }

 private:
  Snapshot snapshot_;
};

struct Endpoint {
  int port = 0;
  std::shared_ptr<StatisticsCollectable> collectable;
  std::unique_ptr<prometheus::Exposer> exposer;
};

std::mutex endpointsLock;
// Never destroyed: the endpoints serve until the process ends, and their
// threads must not outlive what they read.
std::vector<Endpoint>* endpoints = new std::vector<Endpoint>();

std::shared_ptr<StatisticsCollectable> collectableOn(int port) {
  std::lock_guard<std::mutex> guard(endpointsLock);
  for (const Endpoint& endpoint : *endpoints) {
    if (endpoint.port == port) return endpoint.collectable;
  }
  return nullptr;
}

// Civetweb's workers, each holding one connection until its request is read
// or times out. Enough that dozens of idle or slow clients leave workers
// free for the scrapes; a client that reconnects over and over holds a
// worker for at most twice kRequestTimeout each time (below).
constexpr char kWorkers[] = "64";
// For each read of a request and each write of a response. Civetweb waits
// this long for every read, and gives up on a request that is not whole
// when a read returns (or times out) later than this after the request
// began; so the request must be whole within this time, and however a
// client trickles its bytes, its connection is closed at the latest twice
// this time after the request began: 5 s. A scrape sends its request at
// once, and even a large exposition is written well within it.
constexpr char kRequestTimeout[] = "2500";
// An idle kept-alive connection is closed after this; it takes the place
// of kRequestTimeout for the requests after the first.
constexpr char kKeepAliveTimeout[] = "1000";
// Accepted connections waiting for a worker; beyond it the listen backlog,
// and beyond that the system refuses connections.
constexpr char kQueue[] = "32";
constexpr char kBacklog[] = "64";

// Answers GET and HEAD of /metrics; everything else goes on to civetweb,
// which has no other page (404).
int answerScrape(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (request == nullptr || request->local_uri == nullptr || request->request_method == nullptr ||
      std::strcmp(request->local_uri, "/metrics") != 0) {
    return 0;
  }
  const bool head = std::strcmp(request->request_method, "HEAD") == 0;
  if (!head && std::strcmp(request->request_method, "GET") != 0) return 0;
  const std::shared_ptr<StatisticsCollectable> collectable = collectableOn(request->server_port);
  if (collectable == nullptr) return 0;
  try {
    const std::string body = prometheus::TextSerializer().Serialize(collectable->Collect());
    mg_send_http_ok(connection, "text/plain; version=0.0.4; charset=utf-8",
                    static_cast<long long>(body.size()));
    if (!head) mg_write(connection, body.data(), body.size());
    return 200;
  } catch (const std::exception&) {
    // Out of memory, most likely; the client is told, the server goes on.
    mg_send_http_error(connection, 500, "%s", "the exposition could not be made");
    return 500;
  }
}

// What civetweb logs while it starts on this thread, for the message of a
// failure no probe explains.
thread_local std::string* startupLog = nullptr;

int logMessage(const mg_connection*, const char* message) {
  if (startupLog != nullptr && message != nullptr) {
    if (!startupLog->empty()) *startupLog += "; ";
    *startupLog += message;
  }
  return 1;  // nothing on the process's own streams
}

const CivetCallbacks& callbacks() {
  static const CivetCallbacks made = [] {
    CivetCallbacks c;
    c.begin_request = answerScrape;
    c.log_message = logMessage;
    return c;
  }();
  return made;
}

// Why civetweb could not start on `listen`.
std::string whyNotServed(const ListenAddress& listen, const std::string& log) {
  switch (platform::probeListen(listen.host, listen.ipv6, listen.port)) {
    case platform::ListenFailure::portInUse:
      return "port " + std::to_string(listen.port) + " is in use";
    case platform::ListenFailure::noSuchHost:
      return "bad host \"" + listen.host + "\": no interface of this machine has that address";
    case platform::ListenFailure::denied:
      return "port " + std::to_string(listen.port) + " needs privileges this process lacks";
    case platform::ListenFailure::none:
    case platform::ListenFailure::other:
      break;
  }
  return "the HTTP server cannot listen there" + (log.empty() ? "" : " (" + log + ")");
}

}  // namespace

int serveHttp(const std::string& address, Snapshot snapshot) {
  const ListenAddress listen = parseListenAddress(address);
  // Bit 8 of civetweb's features: built with IPv6.
  if (listen.ipv6 && mg_check_feature(8) == 0) {
    throw std::runtime_error(cannotServe(address, "this build has no IPv6"));
  }
  const std::string ports =
      (listen.ipv6 ? "[" + listen.host + "]" : listen.host) + ":" + std::to_string(listen.port);
  Endpoint endpoint;
  endpoint.collectable = std::make_shared<StatisticsCollectable>(std::move(snapshot));
  std::string log;
  startupLog = &log;
  try {
    endpoint.exposer = std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", ports, "num_threads", kWorkers,
                                 "request_timeout_ms", kRequestTimeout, "enable_keep_alive", "yes",
                                 "keep_alive_timeout_ms", kKeepAliveTimeout, "connection_queue",
                                 kQueue, "listen_backlog", kBacklog},
        &callbacks());
  } catch (const std::exception&) {
    startupLog = nullptr;
    throw std::runtime_error(cannotServe(address, whyNotServed(listen, log)));
  }
  startupLog = nullptr;
  const std::vector<int> listening = endpoint.exposer->GetListeningPorts();
  endpoint.port = listening.empty() ? 0 : listening.front();
  std::lock_guard<std::mutex> guard(endpointsLock);
  endpoints->push_back(std::move(endpoint));
  return endpoints->back().port;
}

}  // namespace quenfold::exposition
