// The metrics endpoint: one address or a message that names it and says
// what is wrong; scrapes answered while other clients hold connections
// without finishing a request; the same families as the text.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "tests/statistics_http/loopback_client.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using endpoint_test::Connection;
using endpoint_test::get;

// The tests start servers and client threads: whatever hangs, the program
// ends as failed within the CTest TIMEOUT (60 s).
const struct Bounded {
  Bounded() { quenfold_test::endProgramAfter(50s); }
} bounded;

// What serve() throws for `address`, "" when it serves.
std::string refusal(const std::string& address) {
  // A refusal is a std::runtime_error; any other exception type passes through and fails the
  // calling test. When serve() succeeds the port it returns is dropped, and the "" that results
  // contains no quoted address, so an address accepted by mistake fails the checks of the callers.
  try {
    StatisticsExposition::serve(address);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Port 0 lets the system pick a free port, and the number returned is the one to connect to. A
// result of 0 tells the caller to skip; where QUENFOLD_TEST_HTTP is defined the exception is also
// recorded as a failure, so such a skip cannot pass for a missing library.
int serveOnLoopback() {
  try {
    return StatisticsExposition::serve("127.0.0.1:0");
  } catch (const std::runtime_error& e) {
#ifdef QUENFOLD_TEST_HTTP
    ADD_FAILURE() << e.what();
#endif
  }
  return 0;
}

// The "# TYPE" lines of an exposition, and whether any family is the
// endpoint's own.
std::set<std::string> typeLines(const std::string& text) {
  // A set drops order and repeats, so two expositions compare equal when they declare the same
  // families with the same types, whatever their sample values.
  std::set<std::string> lines;
  for (std::size_t at = text.find("# TYPE "); at != std::string::npos;
       at = text.find("# TYPE ", at + 1)) {
    lines.insert(text.substr(at, text.find('\n', at) - at));
  }
  return lines;
}

TEST(MetricsEndpoint, RefusesAnythingButOneAddressAndNamesIt) {
  struct Case {
    const char* address;
    const char* why;
  };
  const Case cases[] = {
      {"127.0.0.1:0,0.0.0.0:0", "one address"},
      {"127.0.0.1:0 0.0.0.0:0", "one address"},
      {"", "bad port"},
      {"127.0.0.1", "bad port"},
      {"127.0.0.1:", "bad port"},
      {"127.0.0.1:65536", "bad port"},
      {"127.0.0.1:9464s", "bad port"},
      {"127.0.0.1:+80", "bad port"},
      {"example.invalid:9464", "bad host"},
      {"256.0.0.1:9464", "bad host"},
      {"1.2.3:9464", "bad host"},
      {"127.0.0.01:9464", "bad host"},
      {"::1:9464", "bad host"},
      {"[::1:9464", "[address]:port"},
      {"[example]:9464", "bad host"},
      {"http://127.0.0.1:9465", "this is a URL, and an address belongs here"},
      {"https://[::1]:9465/metrics", "this is a URL"},
      {"127.0.0.1:9465/metrics", "an address has no path"},
      {"[fe80::1%]:9464", "bad host"},
      {"[fe80::1%lo!]:9464", "bad host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string why = refusal(c.address);
    EXPECT_NE(why.find(std::string("\"") + c.address + "\""), std::string::npos) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(MetricsEndpoint, ABusyPortAndAnAbsentHostHaveTheirOwnMessages) {
  const int port = serveOnLoopback();
  if (port == 0) GTEST_SKIP() << "no HTTP library in this build";
  const std::string busy = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(refusal(busy).find("port " + std::to_string(port) + " is in use"), std::string::npos)
      << refusal(busy);
  // 192.0.2.0/24 is reserved for documentation: no machine has it.
  const std::string absent = refusal("192.0.2.1:0");
  EXPECT_NE(absent.find("\"192.0.2.1:0\": bad host \"192.0.2.1\": no interface"), std::string::npos)
      << absent;
  // localhost and a missing host are loopback.
  for (const std::string& address : {std::string("localhost:0"), std::string(":0")}) {
    const int served = StatisticsExposition::serve(address);
    EXPECT_NE(get("127.0.0.1", served, "/metrics", 2s).find(" 200 OK"), std::string::npos);
  }
}

TEST(MetricsEndpoint, ServesIPv6OrSaysThisBuildHasNone) {
  bool served = false;
  // With a zone too: a link-local address names its interface. Where the
  // build has IPv6, such an address is taken as one (and may then name no
  // interface this machine has).
  for (const std::string address : {"[::1]:0", "[fe80::1%lo]:0", "[fe80::1%2]:0"}) {
    SCOPED_TRACE(address);
    try {
      const int port = StatisticsExposition::serve(address);
      if (address == "[::1]:0") {
        served = true;
        EXPECT_NE(get("::1", port, "/metrics", 2s).find(" 200 OK"), std::string::npos);
      }
    } catch (const std::runtime_error& e) {
      const std::string why = e.what();
#ifdef QUENFOLD_TEST_HTTP
      if (served) {
        EXPECT_EQ(why.find("no IPv6"), std::string::npos) << why;
      } else {
        EXPECT_NE(why.find("\"" + address + "\": this build has no IPv6"), std::string::npos)
            << why;
      }
#else
      EXPECT_NE(why.find("no HTTP library"), std::string::npos) << why;
#endif
    }
  }
}

TEST(MetricsEndpoint, ScrapesAreAnsweredWhileHalfOpenConnectionsAreHeld) {
  const int port = serveOnLoopback();
  if (port == 0) GTEST_SKIP() << "no HTTP library in this build";
  // Some clients send nothing, some stop in the middle of their request;
  // each holds its connection open for the whole test.
  std::vector<std::unique_ptr<Connection>> held;
  // Even clients stay silent. Odd ones send a request line and a Host header but not the blank
  // line that ends the headers, so the server is left with six of each kind.
  for (int i = 0; i < 12; ++i) {
    held.push_back(std::make_unique<Connection>("127.0.0.1", port, 1s));
    ASSERT_TRUE(held.back()->connected());
    if (i % 2 == 1) {
      ASSERT_TRUE(held.back()->send("GET /metrics HTTP/1.1\r\nHost: slow\r\n"));
    }
  }
  for (int scrape = 0; scrape < 3; ++scrape) {
    SCOPED_TRACE(scrape);
    const auto begin = std::chrono::steady_clock::now();
    const std::string response = get("127.0.0.1", port, "/metrics", 1s);
    // The client's limit applies to each socket call separately, so a response trickling in could
    // take longer in total; the clock bounds the whole scrape.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK") << response.substr(0, 200);
  }
}

// The start of a request, sent a byte at a time; it never ends.
constexpr char kUnfinishedRequest[] =
    "GET /metrics HTTP/1.1\r\nHost: slow\r\nX-Trickle: aaaaaaaaaa";

TEST(MetricsEndpoint, AConnectionIsClosedFiveSecondsAfterItsStartWhateverTheClientTrickles) {
#ifdef _WIN32
  // The many polls of trickling clients can make Wine 8's server abort on an
  // assertion (complete_async_poll) on a busy machine, which blocks every
  // Windows program of the prefix; the settings are the same on both
  // platforms and timed natively.
  GTEST_SKIP() << "timed natively only";
#endif
  const int port = serveOnLoopback();
  if (port == 0) GTEST_SKIP() << "no HTTP library in this build";
  // A byte every `pause`, from a client each; the server must close every
  // connection within 5 s (plus scheduling slack) of its start.
  const std::chrono::milliseconds pauses[] = {0ms, 300ms, 1000ms, 2000ms, 2400ms, 4900ms};
  std::vector<std::chrono::steady_clock::duration> held(std::size(pauses));
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    clients.emplace_back([&, i] {
      const auto begin = std::chrono::steady_clock::now();
      Connection connection("127.0.0.1", port, 1s);
      if (!connection.connected()) return;
      const auto deadline = begin + 7s;
      for (const char* byte = kUnfinishedRequest; std::chrono::steady_clock::now() < deadline;) {
        if (*byte != '\0' && !connection.send(std::string(1, *byte++))) break;
        if (connection.closedWithin(std::max(pauses[i], 10ms))) break;
      }
      held[i] = std::chrono::steady_clock::now() - begin;
    });
  }
  for (std::thread& client : clients) client.join();
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    SCOPED_TRACE("a byte every " + std::to_string(pauses[i].count()) + " ms");
    EXPECT_GT(held[i], 0s);
    EXPECT_LT(held[i], 5500ms);
  }
}

TEST(MetricsEndpoint, ScrapesAreAnsweredWithinASecondWhileFortySlowClientsHoldConnections) {
#ifdef _WIN32
  // Under Wine every socket call of the 40 clients passes through the one
  // wineserver process, which the other test programs running beside this
  // one share: on a busy machine that, not the endpoint, sets the times.
  // And there Wine 8's server can abort on an assertion in its poll
  // (complete_async_poll), which blocks every Windows program of the
  // prefix for ever.
  // The endpoint's settings are the same on both platforms and measured
  // natively.
  GTEST_SKIP() << "timed natively only";
#endif
  const int port = serveOnLoopback();
  if (port == 0) GTEST_SKIP() << "no HTTP library in this build";
  // Half the clients send nothing, half trickle a request that never ends;
  // each connects again as soon as the server closes it.
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 40; ++i) {
    clients.emplace_back([&, i] {
      while (!done) {
        Connection connection("127.0.0.1", port, 1s);
        if (!connection.connected()) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        for (const char* byte = kUnfinishedRequest; !done;) {
          if (i % 2 == 1 && *byte != '\0' && !connection.send(std::string(1, *byte++))) break;
          if (connection.closedWithin(200ms)) break;
        }
      }
    });
  }
  // Past the longest any of them is held, so the scrapes also meet clients
  // that connect again.
  std::vector<std::chrono::steady_clock::duration> took;
  std::vector<std::string> answers;
  for (int scrape = 0; scrape < 12; ++scrape) {
    const auto begin = std::chrono::steady_clock::now();
    answers.push_back(get("127.0.0.1", port, "/metrics", 2s).substr(0, 15));
    took.push_back(std::chrono::steady_clock::now() - begin);
    std::this_thread::sleep_until(begin + 500ms);
  }
  done = true;
  for (std::thread& client : clients) client.join();
  for (std::size_t i = 0; i < took.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i], "HTTP/1.1 200 OK");
    EXPECT_LT(took[i], 1s);
  }
}

TEST(MetricsEndpoint, AKeptAliveConnectionIsClosedWhenIdle) {
  const int port = serveOnLoopback();
  if (port == 0) GTEST_SKIP() << "no HTTP library in this build";
  Connection connection("127.0.0.1", port, 5s);
  // Without a "Connection: close" header, HTTP/1.1 keeps the connection open after the response,
  // so ending it is up to the server.
  ASSERT_TRUE(connection.send("GET /metrics HTTP/1.1\r\nHost: test\r\n\r\n"));
  const auto begin = std::chrono::steady_clock::now();
  // The response, then the server's close: well before the 5 s limit.
  const std::string response = connection.receive();
  // If the server never closed, receive() would return only after its 5 s read limit, and this
  // check would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(MetricsEndpoint, ServesTheFamiliesOfTheTextAndNoneOfItsOwn) {
  const int port = serveOnLoopback();
  if (port == 0) GTEST_SKIP() << "no HTTP library in this build";
  statistics_test::CaptureReporter capture;
  IntCounter events("endpoint events");
  TimingCounter work("endpoint work", false);
  events.inc();
  work.addInterval(1000);
  // The counters' values are scraped after a completed cycle, which is where the 1 expected below
  // comes from.
  quenfold::testing::runStatisticsCycle();

  const std::string response = get("127.0.0.1", port, "/metrics", 2s);
  ASSERT_NE(response.find("\r\n\r\n"), std::string::npos) << response;
  EXPECT_NE(response.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  // Skips the four characters of the blank line that ends the headers. The assertion above matters
  // here: without a match, npos + 4 would wrap round to 3.
  const std::string body = response.substr(response.find("\r\n\r\n") + 4);
  EXPECT_EQ(body.find("exposer_"), std::string::npos) << body;
  EXPECT_EQ(typeLines(body), typeLines(StatisticsExposition::text()));
  EXPECT_NE(body.find("quenfold_events_total{counter=\"endpoint events\"} 1"), std::string::npos)
      << body;
  // Nothing else is served.
  EXPECT_NE(get("127.0.0.1", port, "/", 2s).find(" 404 "), std::string::npos);
}

}  // namespace
