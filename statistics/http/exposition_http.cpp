// The endpoint is prometheus-cpp's Exposer (civetweb inside); it asks the
// collectable below for the families at every scrape and writes them with
// its own serialiser, which escapes label values.
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "statistics/http/exposition_http.h"

namespace quenfold::exposition {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricType typeOf(const Family& family) {
  if (family.type == "counter") return MetricType::Counter;
  if (family.type == "gauge") return MetricType::Gauge;
  return MetricType::Histogram;
}

// The same families, in the same order, as the text of toText().
class StatisticsCollectable final : public prometheus::Collectable {
 public:
  explicit StatisticsCollectable(Snapshot snapshot) : snapshot_(std::move(snapshot)) {}

  std::vector<MetricFamily> Collect() const override {
    const std::shared_ptr<const State> state = snapshot_();
    std::vector<MetricFamily> families(kFamilies.size());
    for (std::size_t i = 0; i < kFamilies.size(); ++i) {
      families[i].name = std::string(kFamilies[i].name);
      families[i].help = std::string(kFamilies[i].help);
      families[i].type = typeOf(kFamilies[i]);
    }
    for (const Series& series : state->series) add(families, *state, series);
    const double service[] = {state->frames, state->cycleSeconds, state->lastCycleTimestamp};
    families[7].metric.emplace_back().counter.value = service[0];
    families[8].metric.emplace_back().gauge.value = service[1];
    families[9].metric.emplace_back().gauge.value = service[2];
    std::vector<MetricFamily> present;
    for (MetricFamily& family : families) {
      if (!family.metric.empty()) present.push_back(std::move(family));
    }
    return present;
  }

 private:
  static ClientMetric& metricOf(MetricFamily& family, const Series& series) {
    ClientMetric& metric = family.metric.emplace_back();
    metric.label.push_back({"counter", *series.label});
    return metric;
  }

  static void histogram(MetricFamily& family, const State& state, const Series& series,
                        const std::array<double, kBuckets>& bounds) {
    ClientMetric::Histogram& h = metricOf(family, series).histogram;
    std::uint64_t cumulative = 0;
    for (int i = 0; i < kBuckets; ++i) {
      cumulative += series.buckets[i];
      h.bucket.push_back({cumulative, bounds[i]});
    }
    cumulative += series.buckets[kBuckets];
    h.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
    h.sample_count = series.count;
    h.sample_sum = histogramSum(state, series);
  }

  static void add(std::vector<MetricFamily>& families, const State& state, const Series& series) {
    switch (series.kind) {
      case Kind::events:
        metricOf(families[0], series).counter.value = counterValue(state, series);
        break;
      case Kind::timing:
        metricOf(families[1], series).counter.value = counterValue(state, series);
        metricOf(families[2], series).counter.value = intervalsValue(series);
        break;
      case Kind::frameTime:
        histogram(families[3], state, series, kFrameTimeBounds);
        metricOf(families[4], series).gauge.value = series.maximum;
        break;
      case Kind::frameCalls:
        histogram(families[5], state, series, kFrameCallBounds);
        metricOf(families[6], series).gauge.value = series.maximum;
        break;
    }
  }

  Snapshot snapshot_;
};

struct Endpoint {
  std::shared_ptr<StatisticsCollectable> collectable;
  std::unique_ptr<prometheus::Exposer> exposer;
};

std::mutex endpointsLock;
// Never destroyed: the endpoints serve until the process ends, and their
// threads must not outlive what they read.
std::vector<Endpoint>* endpoints = new std::vector<Endpoint>();

}  // namespace

int serveHttp(const std::string& address, Snapshot snapshot) {
  Endpoint endpoint;
  endpoint.collectable = std::make_shared<StatisticsCollectable>(std::move(snapshot));
  try {
    endpoint.exposer = std::make_unique<prometheus::Exposer>(address, 2);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot serve metrics on " + address + ": " + e.what());
  }
  endpoint.exposer->RegisterCollectable(endpoint.collectable);
  const std::vector<int> ports = endpoint.exposer->GetListeningPorts();
  const int port = ports.empty() ? 0 : ports.front();
  std::lock_guard<std::mutex> guard(endpointsLock);
  endpoints->push_back(std::move(endpoint));
  return port;
}

}  // namespace quenfold::exposition
