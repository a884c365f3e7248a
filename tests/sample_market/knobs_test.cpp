// Latency and fault knobs, seen from the program's HTTP client; connection counting.
#include "sample_market/knobs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "sample_market/demo.h"
#include "sample_market/server.h"

using namespace sample_market;
using namespace std::chrono;

namespace {

// These two paths belong to different services, naver_fchart and naver_api, so a fault placed on
// one can be shown to leave the other alone.
constexpr const char* XML = "/naver_fchart/sise.nhn?symbol=005930&timeframe=day&count=400&requestType=0";
constexpr const char* JSON_TEXT =
    "/naver_api/siseJson.naver?symbol=005930&requestType=1&startTime=20200101&endTime=20301231";

// GoogleTest builds a new fixture object for each test, so each one starts its own server. Request
// and connection counts therefore begin at zero, and no knob set in one test carries over to the
// next.
class Knobbed : public ::testing::Test {
 protected:
  void SetUp() override { market_.start(); }
  http::Response get(const std::string& path, double timeout = 5, size_t max_bytes = http::DEFAULT_MAX_BYTES) {
    http::Options o;
    o.timeout = timeout;
    o.max_bytes = max_bytes;
    return http::get(market_.address() + path, o);
  }
  // Turns an expected exception into a value that can be compared. When the request succeeds, a
  // non-fatal failure is recorded and Status is returned merely because a value is needed; no
  // caller expects that kind, so its comparison fails too.
  http::Error::Kind failure(const std::string& path, double timeout = 5, size_t max_bytes = http::DEFAULT_MAX_BYTES) {
    try {
      get(path, timeout, max_bytes);
    } catch (const http::Error& e) {
      return e.kind();
    }
    ADD_FAILURE() << path << " did not fail";
    return http::Error::Kind::Status;
  }
  SampleMarket market_;
};

}  // namespace

TEST(FaultSpec, Parses) {
  struct Case {
    const char* spec;
    const char* route;
    FaultKind kind;
    int remaining;
  };
  // A remaining count of -1 means the fault has no limit, and a ":n" suffix sets the count. The
  // route is stored exactly as written, with or without its leading slash, and both 5xx and 503
  // give Http5xx.
  for (const Case& c :
       {Case{"naver_fchart=stall", "naver_fchart", FaultKind::Stall, -1},
        Case{"/yahoo_chart/v8=reset", "/yahoo_chart/v8", FaultKind::Reset, -1},
        Case{"krx_cache=5xx:2", "krx_cache", FaultKind::Http5xx, 2},
        Case{"krx_cache=503", "krx_cache", FaultKind::Http5xx, -1}, Case{"x=malformed", "x", FaultKind::Malformed, -1},
        Case{"x=truncated:1", "x", FaultKind::Truncated, 1}, Case{"x=oversized", "x", FaultKind::Oversized, -1},
        Case{"x=trickle:3", "x", FaultKind::Trickle, 3}}) {
    const Fault f = parse_fault(c.spec);
    EXPECT_EQ(f.route, c.route) << c.spec;
    EXPECT_EQ(f.kind, c.kind) << c.spec;
    EXPECT_EQ(f.remaining, c.remaining) << c.spec;
  }
  // In order: empty text, no "=", an empty route, an unknown kind, then three bad counts. A
  // written count must be a number of at least 1, so the internal -1 cannot be asked for in a
  // spec.
  for (const char* bad : {"", "naver_fchart", "=stall", "x=slow", "x=stall:0", "x=stall:two", "x=5xx:-1"}) {
    EXPECT_THROW(parse_fault(bad), std::invalid_argument) << bad;
  }
  // The loop above already proves that this spec throws; this block checks the message, which has
  // to name the option at fault.
  try {
    parse_fault("x=slow");
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("--demo-fault 값이 올바르지 않습니다"), std::string::npos);
  }
}

// take_fault both looks up and consumes. The first call picks the longer route and uses its single
// count, so the same path then falls back to the shorter, unlimited 5xx fault.
TEST(FaultSpec, LongestRouteWinsAndCountsRunOut) {
  Knobs k;
  k.add_fault(parse_fault("naver_fchart=5xx"));
  k.add_fault(parse_fault("/naver_fchart/sise.nhn=reset:1"));
  EXPECT_EQ(k.take_fault("/naver_fchart/sise.nhn"), FaultKind::Reset);
  EXPECT_EQ(k.take_fault("/naver_fchart/sise.nhn"), FaultKind::Http5xx);  // the one-off is used up
  EXPECT_EQ(k.take_fault("/naver_fchart/siseJson.nhn"), FaultKind::Http5xx);
  EXPECT_EQ(k.take_fault("/naver_fchart"), FaultKind::Http5xx);
  EXPECT_EQ(k.take_fault("/naver_fchartx/sise.nhn"), std::nullopt);  // a service name is a whole segment
  EXPECT_EQ(k.take_fault("/naver_api/siseJson.naver"), std::nullopt);
  // Clearing removes unlimited faults as well, which would otherwise stay in force for good.
  k.clear_faults();
  EXPECT_EQ(k.take_fault("/naver_fchart/sise.nhn"), std::nullopt);
}

TEST_F(Knobbed, LatencyDelaysEveryRequest) {
  auto t0 = steady_clock::now();
  ASSERT_EQ(get(XML).status, 200);
  const auto plain = steady_clock::now() - t0;
  // The knob is set while the server is already running and must apply to the next request.
  market_.knobs().set_latency(milliseconds(300));
  t0 = steady_clock::now();
  ASSERT_EQ(get(XML).status, 200);
  const auto slow = steady_clock::now() - t0;
  EXPECT_GE(slow, milliseconds(300));
  // Without this check a server that is slow by itself would also pass; the undelayed request
  // shows that the 300 ms come from the knob.
  EXPECT_LT(plain, milliseconds(300));
}

TEST_F(Knobbed, FaultsReachTheClientAsTheirKind) {
  // 8 MiB is far above the 1 MiB the oversized case accepts, so it is the client's own limit that
  // ends the transfer.
  market_.knobs().set_oversize_bytes(8u << 20);
  struct Case {
    const char* spec;
    const char* path;
    http::Error::Kind kind;
    double timeout;
    size_t max_bytes;
  };
  // The stall route ends in the middle of a file name, "sise" for "sise.nhn": below the service
  // name a route matches as a plain prefix. That case also has a timeout of 1 so the test does not
  // wait long.
  for (const Case& c :
       {Case{"naver_fchart=reset", XML, http::Error::Kind::Transport, 5, http::DEFAULT_MAX_BYTES},
        Case{"naver_api=truncated", JSON_TEXT, http::Error::Kind::Transport, 5, http::DEFAULT_MAX_BYTES},
        Case{"naver_fchart=oversized", XML, http::Error::Kind::TooLarge, 5, 1u << 20},
        Case{"/naver_fchart/sise=stall", XML, http::Error::Kind::Timeout, 1, http::DEFAULT_MAX_BYTES}}) {
    SCOPED_TRACE(c.spec);
    // None of these specs has a count, so the previous case's fault would still be active and
    // could answer in place of the new one.
    market_.knobs().clear_faults();
    market_.knobs().add_fault(parse_fault(c.spec));
    EXPECT_EQ(failure(c.path, c.timeout, c.max_bytes), c.kind);
  }
  market_.knobs().clear_faults();
  market_.knobs().add_fault(parse_fault("naver_fchart=5xx"));
  // A 5xx answer is not an exception for this client: the response comes back with its status, so
  // get is used here and not failure.
  auto r = get(XML);
  EXPECT_EQ(r.status, 503);
  market_.knobs().clear_faults();
  market_.knobs().add_fault(parse_fault("naver_fchart=malformed"));
  r = get(XML);
  // A malformed answer still has status 200. Only the body, an HTML page where chart data belongs,
  // tells the caller that something went wrong.
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<html"), std::string::npos);
  EXPECT_EQ(r.body.find("<chartdata"), std::string::npos);
  // Other services are untouched.
  EXPECT_EQ(get(JSON_TEXT).status, 200);
  market_.knobs().clear_faults();
  EXPECT_NE(get(XML).body.find("<chartdata"), std::string::npos);
}

TEST_F(Knobbed, OversizedAndTruncatedBodiesAreWhatTheySay) {
  // Read with a client that does not stop early: the full oversized body arrives, and a
  // truncated body stops at half of its announced length.
  market_.knobs().set_oversize_bytes(3u << 20);
  // Each fault is limited to one request, so the second JSON request below gets the normal answer
  // without a call to clear_faults.
  market_.knobs().add_fault(parse_fault("/naver_fchart=oversized:1"));
  market_.knobs().add_fault(parse_fault("/naver_api=truncated:1"));
  httplib::Client c("127.0.0.1", market_.port());
  auto big = c.Get(XML);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), 3u << 20);
  auto cut = c.Get(JSON_TEXT);
  EXPECT_FALSE(cut);  // the connection closed before the announced length
  auto whole = c.Get(JSON_TEXT);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
}

TEST_F(Knobbed, AStallEndsWhenTheServerStops) {
  market_.knobs().add_fault(parse_fault("naver_fchart=stall"));
  std::thread t([&] {
    httplib::Client c("127.0.0.1", market_.port());
    // The client must be more patient than the 10 seconds allowed below. With a shorter read
    // timeout it could give up by itself, and the test would pass even if stopping the server did
    // not end the stall.
    c.set_read_timeout(60);
    auto r = c.Get(XML);
    (void)r;
  });
  // Wait until the stalled request has reached the server, then stop it; the join below must
  // not wait for the stall limit (120 s).
  while (market_.requests() == 0) std::this_thread::yield();
  const auto t0 = steady_clock::now();
  // The stop has to come before the join, because the thread returns only once its stalled request
  // ends. The clock starts just before it, so the time spent waiting for the request to arrive is
  // not counted.
  market_.stop();
  t.join();
  EXPECT_LT(steady_clock::now() - t0, seconds(10));
}

TEST_F(Knobbed, ATrickledBodyIsTheRealOneSentByteByByte) {
  // Three rows keep the body short. At 2 ms a byte, the limit of 2000 bytes checked below keeps
  // the deliberate delay under 4 seconds.
  constexpr const char* SHORT = "/naver_fchart/sise.nhn?symbol=005930&timeframe=day&count=3&requestType=0";
  httplib::Client c("127.0.0.1", market_.port());
  auto whole = c.Get(SHORT);
  ASSERT_TRUE(whole);
  ASSERT_LT(whole->body.size(), 2000u);
  market_.knobs().set_trickle_interval(milliseconds(2));
  market_.knobs().add_fault(parse_fault("naver_fchart=trickle:1"));
  const auto t0 = steady_clock::now();
  auto r = c.Get(SHORT);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, whole->body);
  // A body of n bytes has n - 1 pauses between its bytes, so one of 101 bytes must take at least
  // 200 ms.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(2) * (whole->body.size() - 1));
}

TEST(KnobbedServer, AStallEndsWhenTheClientGivesUp) {
  // Four workers and more stalled requests than that: each stall must free its worker when its
  // client leaves, or the last request would queue behind them for the stall limit (120 s).
  SampleMarket market(ServerOptions{{}, 4});
  market.start();
  // The count equals the number of impatient requests below, so the seventh request finds the
  // fault used up and is answered normally.
  market.knobs().add_fault(parse_fault("naver_fchart=stall:6"));
  http::Options quick;
  quick.timeout = 0.3;
  // These throws alone do not show that workers are freed: a request waiting in the queue would
  // time out just the same. The request after the loop is the one that tells.
  for (int i = 0; i < 6; ++i) EXPECT_THROW(http::get(market.address() + XML, quick), http::Error);
  http::Options normal;
  normal.timeout = 5;
  const auto t0 = steady_clock::now();
  EXPECT_EQ(http::get(market.address() + XML, normal).status, 200);
  EXPECT_LT(steady_clock::now() - t0, seconds(3));
}

// Answers go gzip-compressed to a client that offers gzip (also beside brotli), for the types the
// services compress; the decoded body is the plain one, byte for byte.
TEST_F(Knobbed, AnswersAreGzippedForClientsThatOfferIt) {
  const std::string yahoo = "/yahoo_chart/v8/finance/chart/AAPL?period1=1600000000&period2=1700000000&interval=1d";
  struct Case {
    std::string path;
    bool gzipped;
  } cases[] = {{XML, true}, {JSON_TEXT, true}, {yahoo, false}};
  httplib::Client raw("127.0.0.1", market_.port());
  // With decoding off, the body holds the bytes as sent, which is what Content-Length has to
  // describe.
  raw.set_decompress(false);
  const httplib::Headers offer{{"Accept-Encoding", "gzip, deflate, br"},
                               {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0"}};
  for (bool compress : {true, false}) {
    market_.knobs().set_compress(compress);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (compress ? "" : " (compression off)"));
      auto r = raw.Get(c.path, offer);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200);
      // A missing header reads as an empty string, so this also checks that plain answers carry no
      // Content-Encoding. The yahoo_chart answer stays plain even when gzip is offered.
      EXPECT_EQ(r->get_header_value("Content-Encoding"), c.gzipped && compress ? "gzip" : "");
      // Exactly one length is allowed, and it must be that of the compressed body; a leftover
      // length of the plain body would make clients misread where the answer ends.
      EXPECT_EQ(r->get_header_value_count("Content-Length"), 1u);
      EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
      http::Options o;
      o.headers = {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0"}};
      o.compressed = true;
      const auto decoded = http::get(market_.address() + c.path, o);
      o.compressed = false;
      const auto plain = http::get(market_.address() + c.path, o);
      // Two empty bodies would compare equal, so the plain one must have content for the next
      // check to mean anything.
      EXPECT_FALSE(plain.body.empty());
      EXPECT_EQ(decoded.body, plain.body);
    }
  }
}

TEST_F(Knobbed, CountsAcceptedConnections) {
  // The program's client keeps its connection: many requests, one connection.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(get(XML).status, 200);
  EXPECT_EQ(market_.requests(), 10u);
  // The connection is kept across separate http::get calls, although each call gets a fresh
  // Options object.
  EXPECT_EQ(market_.connections_accepted(), 1u);
  // A client that closes after each answer opens one per request.
  httplib::Client c("127.0.0.1", market_.port());
  for (int i = 0; i < 5; ++i) {
    httplib::Headers h{{"Connection", "close"}};
    auto r = c.Get(XML, h);
    ASSERT_TRUE(r);
  }
  // One kept connection from the first loop plus five closed ones makes six.
  EXPECT_EQ(market_.connections_accepted(), 6u);
}

TEST(DemoArgs, TakesItsOptionsOutOfTheCommandLine) {
  // Both forms are mixed here, "--option value" and "--option=value". In
  // "--demo-fault=krx_cache=5xx:1" only the first "=" separates option and value; the rest,
  // "krx_cache=5xx:1", is the spec itself.
  std::vector<std::string> words = {"prog",
                                    "005930",
                                    "--demo",
                                    "--demo-latency-ms",
                                    "50",
                                    "--json",
                                    "--demo-fault=krx_cache=5xx:1",
                                    "--demo-fault",
                                    "/yahoo_chart=reset",
                                    "--demo-today=2028-02-29"};
  std::vector<char*> argv;
  // The pointers refer to the strings' own storage, so words must stay alive and unchanged while
  // argv is in use.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  const DemoArgs a = take_demo_args(argc, argv.data());
  EXPECT_TRUE(a.demo);
  EXPECT_EQ(a.latency_ms, 50);
  ASSERT_EQ(a.faults.size(), 2u);
  EXPECT_EQ(a.faults[0].route, "krx_cache");
  EXPECT_EQ(a.faults[0].remaining, 1);
  EXPECT_EQ(a.faults[1].kind, FaultKind::Reset);
  EXPECT_EQ(a.today, core::make_date(2028, 2, 29));
  // Seven of the ten words are taken out. The others keep their order, argc shrinks to 3 and the
  // closing null pointer moves down with them, as code that walks argv up to null needs.
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[1], "005930");
  EXPECT_STREQ(argv[2], "--json");
  EXPECT_EQ(argv[3], nullptr);
}

TEST(DemoArgs, RejectsBadValues) {
  // 2027 is not a leap year, so its 29 February is refused, while the same day in 2028 is accepted
  // above. A date without dashes is refused too, as is an option whose value is missing at the end
  // of the line.
  const std::vector<std::vector<std::string>> bad = {
      {"prog", "--demo", "--demo-latency-ms"},
      {"prog", "--demo", "--demo-latency-ms", "-5"},
      {"prog", "--demo", "--demo-latency-ms", "soon"},
      {"prog", "--demo", "--demo-fault", "nonsense"},
      {"prog", "--demo", "--demo-today", "2027-02-29"},
      {"prog", "--demo", "--demo-today", "20270104"},
      {"prog", "--demo", "--demo-today"},
      {"prog", "--demo-latency-ms", "10"},  // knobs without --demo
      {"prog", "--demo-today", "2027-01-04"},
  };
  // The inner vector is copied because argv needs writable characters and the table is const.
  for (auto words : bad) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    EXPECT_THROW(take_demo_args(argc, argv.data()), std::invalid_argument) << words.back();
  }
  std::vector<std::string> words = {"prog", "--demo-latency-ms", "10"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = 3;
  // The same words are rejected in the table above; passing false lifts the rule that knobs need
  // --demo.
  EXPECT_NO_THROW(take_demo_args(argc, argv.data(), false));  // the standalone server takes knobs alone
}
