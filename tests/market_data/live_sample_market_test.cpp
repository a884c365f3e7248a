// The live reader end to end against the sample market: every operation through the real HTTP
// path, and the sample market's faults ending in clear errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "market_data/live_source.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "sample_market/server.h"

namespace {

using core::Date;

// One sample market serves the whole suite. Tests share its state, so each one starts and ends
// with the faults cleared.
class LiveOnSampleMarket : public ::testing::Test {
 protected:
  // Runs once for the suite, before any fixture object exists, which is why it is static and keeps
  // the market in a static pointer.
  static void SetUpTestSuite() {
    market = new sample_market::SampleMarket();
    market->start();
  }
  static void TearDownTestSuite() {
    delete market;
    market = nullptr;
  }
  void SetUp() override {
    // Done for each test and not once for the suite, since the shared test main puts the address
    // table back when a test ends.
    sources::point_all_at(market->address());
    market->knobs().clear_faults();
  }
  // TearDown runs even after a failed ASSERT, so a fault set by a test that stopped early cannot
  // reach the next one.
  void TearDown() override { market->knobs().clear_faults(); }

  static Date today() { return market->world().today(); }  // the day the market's data ends at
  static std::vector<double> column(const market_data::Bars& b, const std::string& name) {
    for (const auto& [n, v] : b.columns)
      if (n == name) return v;
    ADD_FAILURE() << "no column " << name;
    return {};
  }
  // Runs f and returns the text of the Error it throws. Any other exception type passes through to
  // googletest, which fails the test. With no exception, a failure is recorded and the text is
  // empty.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const market_data::Error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no market_data::Error thrown";
    return "";
  }

  static sample_market::SampleMarket* market;
  // Created anew with each test, so listings kept by one test's reader are not seen by another.
  market_data::LiveReader reader;
};

sample_market::SampleMarket* LiveOnSampleMarket::market = nullptr;

TEST_F(LiveOnSampleMarket, DailyBarsOfKoreanAndUsListings) {
  // A Korean share, a Korean ETF, a US share and a US class share written with a dot.
  for (const char* code : {"005930", "069500", "AAPL", "BRK.B"}) {
    SCOPED_TRACE(code);
    auto b = reader.daily(code, today() - std::chrono::days{400}, today());
    // 400 calendar days hold about 285 weekdays, so 200 leaves ample room for holidays. ASSERT
    // also protects the front() call below from an empty list.
    ASSERT_GT(b.dates.size(), 200u);
    EXPECT_TRUE(std::is_sorted(b.dates.begin(), b.dates.end()));
    // Together with the sort check this makes the dates strictly increasing, with no day listed
    // twice.
    EXPECT_EQ(std::adjacent_find(b.dates.begin(), b.dates.end()), b.dates.end());
    EXPECT_GE(b.dates.front(), today() - std::chrono::days{400});
    auto low = column(b, "Low");
    auto close = column(b, "Close");
    for (size_t i = 0; i < low.size(); ++i) {
      // A NaN close needs its own check, since it would otherwise show up only as a failed
      // comparison with the low.
      EXPECT_FALSE(std::isnan(close[i])) << i;
      EXPECT_GT(low[i], 0) << i;  // halted days carry their close, never a zero low
      EXPECT_LE(low[i], close[i]) << i;
    }
  }
  // Unknown codes, Korean or US, give empty bars and no Error, so a caller can tell them from a
  // failed request.
  EXPECT_TRUE(reader.daily("000001", today() - std::chrono::days{30}, today()).empty());
  EXPECT_TRUE(reader.daily("NOSUCHTICKER", today() - std::chrono::days{30}, today()).empty());
}

TEST_F(LiveOnSampleMarket, ListingsWithTheirColumnsAndOrder) {
  auto krx = reader.listing("KRX");
  ASSERT_GT(krx.rows.size(), 1000u);
  auto code = *krx.index_of("Code");
  auto mkt = *krx.index_of("Market");
  ASSERT_TRUE(krx.index_of("Marcap") && krx.index_of("Stocks") && krx.index_of("Name"));
  bool samsung = false;
  for (const auto& r : krx.rows) {
    EXPECT_EQ(r[code].size(), 6u);
    EXPECT_TRUE(r[mkt] == "KOSPI" || r[mkt] == "KOSDAQ" || r[mkt] == "KONEX") << r[mkt];
    // The flag stays false both when 005930 is missing and when it is listed on another market.
    if (r[code] == "005930") samsung = r[mkt] == "KOSPI";
  }
  EXPECT_TRUE(samsung);

  auto etf = reader.listing("ETF/KR");
  ASSERT_GT(etf.rows.size(), 100u);
  EXPECT_EQ(etf.rows[0][*etf.index_of("Symbol")].size(), 6u);
  EXPECT_FALSE(etf.rows[0][*etf.index_of("Name")].empty());
  EXPECT_TRUE(etf.index_of("EarningRate"));

  for (const char* m : {"NASDAQ", "NYSE", "AMEX"}) {
    SCOPED_TRACE(m);
    auto t = reader.listing(m);
    ASSERT_GT(t.rows.size(), 100u);
    auto cap = *t.index_of("MarketCap");
    // Infinity lets the first value through; after that each value may equal the one before but
    // not exceed it.
    double prev = INFINITY;
    for (const auto& r : t.rows) {
      EXPECT_EQ(r[0].find('.'), std::string::npos) << r[0];  // class shares as BRK-B
      // Rows without a value are skipped and leave prev as it was, so the order is checked across
      // them.
      if (r[cap].empty()) continue;
      double v = std::stod(r[cap]);
      EXPECT_LE(v, prev) << r[0];
      prev = v;
    }
  }
  auto sp = reader.listing("S&P500");
  EXPECT_GT(sp.rows.size(), 400u);
  bool brk = false;
  for (const auto& r : sp.rows) brk = brk || r[0] == "BRK-B";
  EXPECT_TRUE(brk);
}

TEST_F(LiveOnSampleMarket, AnnualFinancialSummaryOfANamedCompany) {
  auto t = reader.annual_financial_summary("005930");
  ASSERT_GE(t.rows.size(), 3u);
  for (const char* c :
       {"매출액", "영업이익(발표기준)", "당기순이익", "PER(배)", "부채비율", "ROA(%)", "현금배당수익률"})
    EXPECT_TRUE(t.index_of(c)) << c;
  auto sales = *t.index_of("매출액");
  EXPECT_FALSE(t.rows.front()[sales].empty());
  // Compares the first cells as text. Equal neighbours would pass, since is_sorted only rejects a
  // decrease.
  EXPECT_TRUE(std::is_sorted(t.rows.begin(), t.rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; }));
}

// Each case sets a fault, makes one call and expects a distinct phrase in the error within five
// seconds.
TEST_F(LiveOnSampleMarket, FaultsEndInClearErrors) {
  struct Case {
    double timeout;  // the process-wide default during the case
    std::vector<std::string> routes;
    sample_market::FaultKind kind;
    // Takes the reader as an argument because the loop hands each case a new one.
    std::function<void(market_data::LiveReader&)> call;
    std::string expect;
  };
  Date from = today() - std::chrono::days{60};
  // A case names every route that has to fail. The first one stalls three, so that none of them
  // can answer in place of another.
  const Case cases[] = {
      {0.5,
       {"naver_fchart", "naver_api", "naver_mobile"},
       sample_market::FaultKind::Stall,
       [&](auto& r) { r.daily("005930", from, today()); },
       "시간 초과 (0.5초 동안 응답 없음)"},
      {5,
       {"yahoo_chart"},
       sample_market::FaultKind::Reset,
       [&](auto& r) { r.daily("AAPL", from, today()); },
       "연결이 끊어짐"},
      {5,
       {"yahoo_chart"},
       sample_market::FaultKind::Truncated,
       [&](auto& r) { r.daily("AAPL", from, today()); },
       "응답이 중간에 끊어짐"},
      {5, {"krx_cache"}, sample_market::FaultKind::Http5xx, [](auto& r) { r.listing("KRX"); }, "서버 오류 (HTTP 503)"},
      {5, {"naver_finance"}, sample_market::FaultKind::Malformed, [](auto& r) { r.listing("ETF/KR"); }, "HTML"},
      {5,
       {"yahoo_chart"},
       sample_market::FaultKind::Oversized,
       [&](auto& r) { r.daily("MSFT", from, today()); },
       "응답이 너무 큼"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    market->knobs().clear_faults();
    http::set_default_timeout(c.timeout);
    for (const auto& route : c.routes) market->knobs().add_fault({route, c.kind, -1});
    // A new reader has no listing kept from an earlier case, so the call has to go out and meet
    // the fault.
    market_data::LiveReader fresh;
    auto t0 = std::chrono::steady_clock::now();
    std::string e = error_of([&] { c.call(fresh); });
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
#ifdef _WIN32
    // Windows cannot put a fresh socket under the connection's handle, so the sample market's
    // reset closes the sending side first: the client sees the connection end without an answer.
    if (c.kind == sample_market::FaultKind::Reset && e.find("서버가 응답 없이 연결을 끊음") != std::string::npos) continue;
#endif
    EXPECT_NE(e.find(c.expect), std::string::npos) << e;
    // Where the timeout is 5 seconds, this bound shows that the fault itself ended the call and
    // not the timeout. The stalled case has 0.5 seconds for each wait, so three waits in a row
    // would still fit.
    EXPECT_LT(took, 5.0);
  }
}

}  // namespace
