/*
 * Runs the real Yahoo HTTP client against a loopback server that imitates the cookie and crumb
 * exchange. A client first gets a cookie, trades it for a crumb, and sends that crumb with its
 * data requests; summary, quote and PEG replies are then merged into one flat record. The fixture
 * ties the valid crumb to the number of crumb requests, so fetching a new one invalidates the old,
 * and the tests count these requests to check reuse and the single retry. The remaining tests
 * cover failures seen through the fundamentals loader, time limits, and the news list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "company/company_data.h"
#include "company/news.h"
#include "company/yahoo_finance.h"
#include "tests/company/company_fixture.h"

namespace {

using companytest::seconds_since;
using nlohmann::json;

// Mixes plain numbers with objects that hold raw and fmt, because the client must flatten both
// into plain values. An empty object and a null stand for figures without a value. trailingPE and
// dividendYield differ from those in the quote, so the merged record shows which source won.
const char* kSummary = R"({"quoteSummary":{"result":[{
 "assetProfile":{"country":"United States","website":"https://www.apple.com","industry":"Consumer Electronics",
   "sector":"Technology","longBusinessSummary":"Apple Inc. designs phones.","fullTimeEmployees":150000,
   "companyOfficers":[{"name":"Mr. Timothy D. Cook","totalPay":{"raw":16759518,"fmt":"16.76M"}}]},
 "defaultKeyStatistics":{"maxAge":1,"forwardPE":34.821583,"profitMargins":0.27618998,"priceToBook":45.338314,
   "netIncomeToCommon":128929996800,"trailingEps":8.81,"pegRatio":{},"forwardEps":null},
 "summaryDetail":{"dividendYield":0.0033000002,"trailingPE":37.0,"marketCap":4869931925504,
   "fiftyTwoWeekLow":243.42,"fiftyTwoWeekHigh":345.34},
 "financialData":{"totalRevenue":466822987776,"returnOnEquity":{"raw":1.4875101,"fmt":"148.75%"},
   "freeCashflow":{"raw":107721875456,"fmt":"107.72B","longFmt":"107,721,875,456"},
   "revenueGrowth":0.164,"operatingMargins":0.32623002,"financialCurrency":"USD"}
}],"error":null}})";

// Repeats two summary figures with other values: a trailing PE of 37.876274 against 37.0, and a
// yield of 0.33 in percent against the fraction 0.0033.
const char* kQuote = R"({"quoteResponse":{"result":[{"symbol":"AAPL","quoteType":"EQUITY","trailingPE":37.876274,
  "dividendYield":0.33,"marketCap":4869931925504}],"error":null}})";

// The ratio lies in a list of dated entries, under reportedValue and then raw, so it takes a
// different route out of the JSON than the summary figures.
const char* kPeg = R"({"timeseries":{"result":[{"meta":{"symbol":["AAPL"],"type":["trailingPegRatio"]},
  "timestamp":[1782777600],"trailingPegRatio":[{"asOfDate":"2026-06-30","reportedValue":{"raw":2.41,"fmt":"2.41"}}]}],
  "error":null}})";

// A Yahoo that hands out a cookie and a crumb and refuses data requests without them.
class YahooClient : public companytest::CompanyTest {
 protected:
  void SetUp() override {
    CompanyTest::SetUp();
    auto& s = server.server();
    // The cookie comes with a 404 page. The client has to keep the cookie whatever the status is,
    // or the crumb request that follows is refused.
    s.Get("/yahoo_fc/", [this](const httplib::Request&, httplib::Response& res) {
      ++cookie_calls;
      res.status = 404;
      res.set_header("Set-Cookie", "A3=d=AQABBPu5" + std::to_string(cookie_calls.load()) + "; Path=/; HttpOnly");
      res.set_content("<html>404</html>", "text/html");
    });
    s.Get("/yahoo_query1/v1/test/getcrumb", [this](const httplib::Request& req, httplib::Response& res) {
      // Counts before the cookie is checked, so even a refused request changes which crumb is
      // valid.
      ++crumb_calls;
      if (req.get_header_value("Cookie").find("A3=") == std::string::npos) {
        res.status = 403;
        return;
      }
      res.set_content(crumb_value(), "text/plain;charset=utf-8");
    });
    // The pattern captures the ticker, so a single route serves AAPL and also answers unknown
    // tickers with Yahoo's own "not found" reply.
    s.Get(R"(/yahoo_query2/v10/finance/quoteSummary/([^/]+))", [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
      ++summary_calls;
      EXPECT_EQ(req.get_param_value("formatted"), "false");
      EXPECT_EQ(req.get_param_value("modules"),
                "financialData,quoteType,defaultKeyStatistics,assetProfile,summaryDetail");
      // exchange clears the flag as it reads it, so just one request is refused. The crumb is
      // tested first, which means a request with a wrong crumb does not use the flag up.
      if (!crumb_ok(req) || expire_next.exchange(false)) {
        res.status = 401;
        res.set_content(R"({"finance":{"result":null,"error":{"code":"Unauthorized","description":"Invalid Crumb"}}})",
                        "application/json");
        return;
      }
      if (req.matches[1] != "AAPL") {
        res.status = 404;
        res.set_content(
            R"({"quoteSummary":{"result":null,"error":{"code":"Not Found","description":"Quote not found for symbol: )" +
                std::string(req.matches[1]) + "\"}}}",
            "application/json");
        return;
      }
      res.set_content(kSummary, "application/json;charset=utf-8");
    });
    s.Get("/yahoo_query1/v7/finance/quote", [this](const httplib::Request& req, httplib::Response& res) {
      if (!crumb_ok(req)) {
        res.status = 401;
        return;
      }
      // The body stays valid under an error status, so a client that ignored the status would
      // still pick up the quote's figures and fail the test.
      res.status = quote_status;
      res.set_content(kQuote, "application/json");
    });
    s.Get(R"(/yahoo_query1/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL)",
          [this](const httplib::Request& req, httplib::Response& res) {
            EXPECT_EQ(req.get_param_value("type"), "trailingPegRatio");
            EXPECT_FALSE(req.get_param_value("period1").empty());
            res.status = crumb_ok(req) ? 200 : 401;
            res.set_content(kPeg, "application/json");
          });
  }
  // The crumb is a fixed prefix plus the number of crumb requests so far. After the second request
  // the first crumb no longer matches, as with one that has expired.
  std::string crumb_value() const { return "Mm.oQGSe2By" + std::to_string(crumb_calls.load()); }
  bool crumb_ok(const httplib::Request& req) const { return req.get_param_value("crumb") == crumb_value(); }

  // Handlers run on server threads while the test reads and sets these members, hence the atomics.
  std::atomic<int> cookie_calls{0}, crumb_calls{0}, summary_calls{0};
  std::atomic<bool> expire_next{false};
  std::atomic<int> quote_status{200};
};

// The order of the checks matters: the first call must leave a usable crumb for the second, and
// the forced refusal then costs exactly one more crumb.
TEST_F(YahooClient, InformationRecordFromTheThreeCalls) {
  auto client = core::make_yahoo_http_client();
  const auto info = client->info("AAPL");
  EXPECT_EQ(info["trailingPE"], 37.876274);  // the quote's figure wins over the summary's
  EXPECT_EQ(info["dividendYield"], 0.33);    // the quote's percentage, not the summary's fraction
  // Given as an object with raw and fmt in the reply, and expected as the bare raw number.
  EXPECT_EQ(info["returnOnEquity"], 1.4875101);
  EXPECT_EQ(info["freeCashflow"], 107721875456);
  EXPECT_EQ(info["trailingPegRatio"], 2.41);
  EXPECT_FALSE(info.contains("pegRatio"));  // {} is no value
  EXPECT_FALSE(info.contains("forwardEps"));
  EXPECT_EQ(info["country"], "United States");
  EXPECT_EQ(info["longBusinessSummary"], "Apple Inc. designs phones.");
  // Summary, quote and PEG requests share one crumb.
  EXPECT_EQ(crumb_calls, 1);

  // A second call reuses the crumb.
  client->info("AAPL");
  EXPECT_EQ(crumb_calls, 1);

  // An expired crumb: one fresh crumb, one retry.
  expire_next = true;
  // The caller sees a normal record. The refusal, the fresh crumb and the repeated request stay
  // inside the client.
  EXPECT_EQ(client->info("AAPL")["marketCap"], 4869931925504);
  EXPECT_EQ(crumb_calls, 2);
}

TEST_F(YahooClient, MissingQuoteLeavesNoDividendYieldAndUnknownTickersThrow) {
  auto client = core::make_yahoo_http_client();
  quote_status = 500;
  const auto info = client->info("AAPL");
  // The summary's 0.0033 is a fraction, and readers of this member expect a percentage. Leaving it
  // out gives "-", where passing it on would print 0.00%.
  EXPECT_FALSE(info.contains("dividendYield"));
  // The trailing PE means the same in both replies, so the summary's 37.0 may stand in for the
  // quote's.
  EXPECT_EQ(info["trailingPE"], 37.0);
  EXPECT_THROW(client->info("ANSS"), std::exception);
}

TEST_F(YahooClient, FailuresOfTheYahooPathGiveNothingInTime) {
  core::set_yahoo_client(core::make_yahoo_http_client());
  // Returns the text unchanged; the loader translates the English summary, and the wording does
  // not matter here.
  core::set_translator([](const std::string& t, const std::string&, const std::string&) { return t; });
  ASSERT_TRUE(core::_load_us_fundamentals_yahoo("AAPL"));
  EXPECT_EQ(core::_load_us_fundamentals_yahoo("AAPL")->배당수익률, "0.33%");
  // The direct loader lets the client's error out, so its callers have to be ready for an
  // exception.
  EXPECT_THROW(core::_load_us_fundamentals_yahoo("ANSS"), std::runtime_error);  // 404 Quote not found

  // A stalled summary gives up after the process-wide time-out.
  http::set_default_timeout(0.4);
  testsupport::LoopbackServer stalled;
  stalled.server().Get(R"(/yahoo_query2/.*)", [&](const httplib::Request&, httplib::Response&) { stalled.stall(); });
  // The crumb request is answered at once, so the wait happens in the summary request. No cookie
  // route exists here, and the client must still go on to the crumb.
  stalled.server().Get("/yahoo_query1/v1/test/getcrumb",
                       [](const httplib::Request&, httplib::Response& res) { res.set_content("abc", "text/plain"); });
  stalled.start();
  sources::point_all_at(stalled.base());
  // A new client starts without a crumb, so nothing obtained from the earlier server is carried
  // over.
  core::set_yahoo_client(core::make_yahoo_http_client());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(core::_load_us_fundamentals_yahoo("AAPL"), std::runtime_error);
  EXPECT_LT(seconds_since(t0), 3.0);

  // A crumb that is an HTML page, and a rate-limited crumb.
  for (const char* body : {"<html><body>Will be right back</body></html>", "Too Many Requests"}) {
    testsupport::LoopbackServer s;
    s.server().Get("/yahoo_query1/v1/test/getcrumb", [body](const httplib::Request&, httplib::Response& res) {
      // The HTML page comes with status 200, so it can be recognised by its content alone. The
      // other text arrives with a 429.
      res.status = std::string(body) == "Too Many Requests" ? 429 : 200;
      res.set_content(body, "text/html");
    });
    s.start();
    sources::point_all_at(s.base());
    core::set_yahoo_client(core::make_yahoo_http_client());
    EXPECT_THROW(core::_load_us_fundamentals_yahoo("AAPL"), std::runtime_error) << body;
  }
}

TEST_F(YahooClient, NewsDropsAdvertisements) {
  server.server().Post("/yahoo_finance/xhr/ncp", [this](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_param_value("queryRef"), "latestNews");
    EXPECT_EQ(req.get_param_value("serviceKey"), "ncp_fin");
    // The news request needs the crumb as well, although it is a POST to a different path.
    EXPECT_TRUE(crumb_ok(req));
    const json body = json::parse(req.body);
    EXPECT_EQ(body["serviceConfig"]["s"], json::array({"AAPL"}));
    // The advertisement has content and a title like a real article, and what sets it apart is its
    // "ad" member. The second article has no date and must still be kept.
    res.set_content(R"({"data":{"tickerStream":{"stream":[
      {"id":"1","content":{"title":"First","pubDate":"2025-10-29T19:23:00Z"}},
      {"id":"ad","ad":[{"x":1}],"content":{"title":"Buy now"}},
      {"id":"2","content":{"title":"Second"}}]}},"status":"OK"})",
                    "application/json");
  });
  auto news = core::make_yahoo_http_client()->news("AAPL", 10);
  // Stops here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0]["content"]["title"], "First");
  EXPECT_EQ(news[1]["content"]["title"], "Second");
}

}  // namespace
