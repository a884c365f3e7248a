// The brokerage client against the sample market's brokerage, over real HTTP on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "brokerage/toss_api.h"
#include "platform/http.h"
#include "sample_market/server.h"
#include "sample_market/svc_toss.h"
#include "tests/brokerage/toss_fixture.h"

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Amounts may arrive as JSON numbers or as decimal strings. Anything else gives NAN, which fails
// each near or greater-than check, so a missing member fails the test instead of passing as zero.
double num(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return std::stod(v.get<std::string>());
  return NAN;
}

class SampleTossTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, so its state, such as which token is valid, carries over
  // from test to test.
  static void SetUpTestSuite() {
    market_ = new sample_market::SampleMarket();
    market_->start();
  }
  static void TearDownTestSuite() {
    delete market_;
    market_ = nullptr;
  }
  // Runs after env has been constructed, so the address and the demo keys set here are the ones in
  // force when the test body starts. Storing the keys also drops any cached token and stored
  // account.
  void SetUp() override {
    sources::set("toss", market_->url("toss"));
    const auto keys = sample_market::toss_demo_keys();
    toss::setup_credentials(keys.client_id, keys.client_secret);
  }

  // A raw call to the sample brokerage, beside the client.
  http::Response raw_get(const std::string& path, const http::Params& query, const std::string& token) {
    http::Options o;
    o.query = query;
    o.timeout = 10;
    // An empty token sends no Authorization header at all, which the 401 check on the accounts
    // path relies on.
    if (!token.empty()) o.headers = {{"Authorization", "Bearer " + token}};
    return http::get(market_->url("toss") + path, o);
  }
  // Takes a token behind the client's back: the client's cache does not learn of it, which is how
  // the revocation test plays a second program.
  http::Response raw_token(const std::string& id, const std::string& secret,
                           const std::string& grant = "client_credentials") {
    http::Options o;
    o.timeout = 10;
    return http::post_form(market_->url("toss") + "/oauth2/token",
                           {{"grant_type", grant}, {"client_id", id}, {"client_secret", secret}}, o);
  }

  static sample_market::SampleMarket* market_;
  tosstest::Env env;
};

sample_market::SampleMarket* SampleTossTest::market_ = nullptr;

TEST_F(SampleTossTest, DemoAccountHoldingsAndBuyingPower) {
  const Json h = toss::fetch_holdings();
  const Json& items = h["items"];
  ASSERT_EQ(items.size(), 12u);
  std::set<std::string> countries;
  // Each currency's part of a total holds only the items traded in that currency.
  struct Sums {
    double purchase = 0, value = 0;
  };
  std::map<std::string, Sums> by_currency;
  for (const Json& it : items) {
    countries.insert(it["marketCountry"].get<std::string>());
    for (const char* k : {"name", "symbol", "marketCountry"}) EXPECT_TRUE(it[k].is_string()) << k;
    const double q = num(it["quantity"]), avg = num(it["averagePurchasePrice"]), last = num(it["lastPrice"]);
    EXPECT_GT(q, 0);
    EXPECT_GT(last, 0);
    // The tolerance has a fixed part for rounding to cents and a relative part for large amounts:
    // a position worth 1,000,000,000 may differ by 0.01 + 1 = 1.01.
    EXPECT_NEAR(num(it["marketValue"]["amount"]), q * last, 0.01 + q * last * 1e-9);
    EXPECT_NEAR(num(it["profitLoss"]["amount"]), q * (last - avg), 0.02 + q * last * 1e-9);
    // The rate is a fraction, not a percentage: bought at 100 and now at 110 gives 0.1.
    EXPECT_NEAR(num(it["profitLoss"]["rate"]), (last - avg) / avg, 1e-4);
    Sums& sums = by_currency[it["currency"].get<std::string>()];
    sums.purchase += q * avg;
    sums.value += q * last;
  }
  EXPECT_EQ(countries, (std::set<std::string>{"KR", "US"}));
  EXPECT_EQ(items[0]["symbol"], "005930");
  EXPECT_EQ(items[0]["name"], "삼성전자");
  ASSERT_EQ(by_currency.size(), 2u);
  // Won totals may be off by 1 and dollar totals by 0.01. The profit is a difference of two such
  // totals, so it gets twice the allowance.
  for (const auto& [currency, key, tolerance] : {std::tuple{"KRW", "krw", 1.0}, std::tuple{"USD", "usd", 0.01}}) {
    const Sums& sums = by_currency[currency];
    EXPECT_NEAR(num(h["totalPurchaseAmount"][key]), sums.purchase, tolerance) << key;
    EXPECT_NEAR(num(h["marketValue"]["amount"][key]), sums.value, tolerance) << key;
    EXPECT_NEAR(num(h["profitLoss"]["amount"][key]), sums.value - sums.purchase, 2 * tolerance) << key;
  }
  // The rate is the whole account's, its dollars at the sample's exchange rate.
  const double fx = 1380.0;
  // Total value over total purchase, minus one. With 1,100,000 won and 1,000 dollars of value
  // against 1,000,000 won and 900 dollars paid, that is 2,480,000 / 2,242,000 - 1, about 0.106.
  // Averaging the two currencies' own rates would give a different figure.
  EXPECT_NEAR(num(h["profitLoss"]["rate"]),
              (by_currency["KRW"].value + fx * by_currency["USD"].value) /
                      (by_currency["KRW"].purchase + fx * by_currency["USD"].purchase) -
                  1,
              1e-4);

  const Json krw = toss::fetch_buying_power();
  EXPECT_GT(num(krw["cashBuyingPower"]), 0);
  EXPECT_EQ(krw["currency"], "KRW");
  const Json usd = toss::fetch_buying_power("USD");
  EXPECT_EQ(usd["currency"], "USD");

  // Nothing in this test stored an account: the account reads above looked it up and saved it in
  // the settings.
  Json cfg = toss::_load_config();
  EXPECT_EQ(cfg["account_seq"], sample_market::TOSS_DEMO_ACCOUNT_SEQ);
  EXPECT_EQ(cfg["account_no"], sample_market::TOSS_DEMO_ACCOUNT_NO);

  // Same data on every call.
  EXPECT_EQ(toss::fetch_holdings(), h);
}

TEST_F(SampleTossTest, InvestorTradingPagesJoinUp) {
  const Json p1 = toss::fetch_investor_trading("005930", 30);
  ASSERT_EQ(p1["items"].size(), 30u);
  ASSERT_FALSE(p1["nextUntil"].get<std::string>().empty());
  // 250 is more than one page may hold, and the client asks for 100 instead. The cursor goes in as
  // the returned page's upper end and is inclusive, so the row dated nextUntil opens the second
  // page and is absent from the first.
  const Json p2 = toss::fetch_investor_trading("005930", 250, p1["nextUntil"]);
  ASSERT_EQ(p2["items"].size(), 100u);
  // Newest first, no day twice, the second page right below the first.
  std::vector<std::string> dates;
  for (const auto* page : {&p1, &p2})
    for (const Json& r : (*page)["items"]) dates.push_back(r["date"]);
  // The dates are text with the year first, so string order is date order. The strict comparison
  // also rules out a day that appears on both pages.
  for (size_t i = 1; i < dates.size(); ++i) EXPECT_LT(dates[i], dates[i - 1]);
  EXPECT_EQ(dates[30], p1["nextUntil"]);

  // A settled record: all investor types, foreign holdings as a fraction, net = buy − sell.
  const Json& r = p2["items"][0];
  EXPECT_NEAR(num(r["foreigner"]["buyVolume"]) - num(r["foreigner"]["sellVolume"]), num(r["foreigner"]["netBuyVolume"]),
              0);
  const double rate = num(r["foreignerHolding"]["holdingRate"]);
  EXPECT_GT(rate, 0);
  EXPECT_LT(rate, 1);
  EXPECT_TRUE(r["institution"]["breakdown"].is_object());
  // Each share bought by one group was sold by another, so the four net volumes cancel: for
  // example +500, -300, -250 and +50 make 0. Whole share counts are exact in a double, so no
  // tolerance is needed.
  const double sum = num(r["individual"]["netBuyVolume"]) + num(r["foreigner"]["netBuyVolume"]) +
                     num(r["institution"]["netBuyVolume"]) + num(r["otherCorporation"]["netBuyVolume"]);
  EXPECT_EQ(sum, 0);

  // The same page again gives the same figures.
  EXPECT_EQ(toss::fetch_investor_trading("005930", 30), p1);
}

TEST_F(SampleTossTest, ErrorBodiesAndStatuses) {
  // failure_of returns the error text of a failed call and an empty string when the call succeeds.
  // A US ticker is refused as an unsupported market, while a well-formed but unknown Korean code
  // is simply not found.
  const std::string bad_market = tosstest::failure_of([] { return toss::fetch_investor_trading("AAPL"); });
  EXPECT_THAT(bad_market, HasSubstr("400"));
  EXPECT_THAT(bad_market, HasSubstr("지원하지 않는 시장입니다."));
  EXPECT_THAT(tosstest::failure_of([] { return toss::fetch_investor_trading("999999"); }), HasSubstr("404"));

  // A valid token is needed here, or these requests would stop at the 401 check and not reach the
  // checks on parameters and headers.
  const std::string token = toss::_get_access_token();
  const struct {
    std::string path;
    http::Params query;
    long status;
    std::string code;
  } cases[] = {
      {"/api/v1/stocks/005930/investor-trading", {{"count", "0"}}, 400, "invalid-request"},
      {"/api/v1/stocks/005930/investor-trading", {{"count", "101"}}, 400, "invalid-request"},
      {"/api/v1/stocks/005930/investor-trading", {{"until", "2026/07/01"}}, 400, "invalid-request"},
      {"/api/v1/holdings", {}, 400, "account-header-required"},
      {"/api/v1/buying-power", {}, 400, "account-header-required"},
      {"/api/v1/nothing-here", {}, 404, "not-found"},
  };
  // Raw calls are used because the client limits the count to 100 and adds the account header
  // itself. Counts 0 and 101 lie just outside the accepted range of 1 to 100.
  for (const auto& c : cases) {
    auto r = raw_get(c.path, c.query, token);
    EXPECT_EQ(r.status, c.status) << c.path;
    Json body = Json::parse(r.body);
    EXPECT_EQ(body["error"]["code"], c.code) << c.path;
    EXPECT_TRUE(body["error"]["requestId"].is_string());
    // The same request id must appear in the header and in the body, so either one can identify a
    // failed call.
    EXPECT_EQ(r.header("X-Request-Id"), body["error"]["requestId"]);
  }
  auto no_token = raw_get("/api/v1/accounts", {}, "");
  EXPECT_EQ(no_token.status, 401);
  EXPECT_THAT(no_token.header("WWW-Authenticate"), HasSubstr("Bearer"));
  EXPECT_EQ(Json::parse(no_token.body)["error"]["code"], "invalid-token");

  const auto keys = sample_market::toss_demo_keys();
  // The token endpoint reports errors in the OAuth form, with error as a plain string, unlike the
  // other paths, where error is an object with a code.
  auto grant = raw_token(keys.client_id, keys.client_secret, "password");
  EXPECT_EQ(grant.status, 400);
  EXPECT_EQ(Json::parse(grant.body)["error"], "unsupported_grant_type");
  auto missing = raw_token(keys.client_id, "");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(Json::parse(missing.body)["error"], "invalid_request");
}

TEST_F(SampleTossTest, WrongKeysFailAuthenticationWithoutShowingThem) {
  // Replaces the good keys from SetUp and drops the cached token, so the next read has to
  // authenticate with the wrong pair. The following test gets the good keys back from its own
  // SetUp.
  toss::setup_credentials("tsck_wrong_id_123", "tssk_wrong_secret_456");
  EXPECT_EQ(tosstest::failure_of([] { return toss::fetch_holdings(); }),
            "토스증권 인증 실패: Client authentication failed.");
  EXPECT_NE(tosstest::failure_of([] { return toss::fetch_investor_trading("005930"); }), "");
}

// The sample brokerage keeps one token valid per key pair, so issuing a second one turns the first
// from 200 to 401.
TEST_F(SampleTossTest, NewTokenRevokesTheOldOne) {
  const std::string first = toss::_get_access_token();
  EXPECT_EQ(raw_get("/api/v1/accounts", {}, first).status, 200);
  const auto keys = sample_market::toss_demo_keys();
  auto again = raw_token(keys.client_id, keys.client_secret);  // another program with the same keys
  ASSERT_EQ(again.status, 200);
  const std::string second = Json::parse(again.body)["access_token"];
  EXPECT_NE(second, first);
  EXPECT_EQ(Json::parse(again.body)["expires_in"], 86400);
  EXPECT_EQ(raw_get("/api/v1/accounts", {}, first).status, 401);
  EXPECT_EQ(raw_get("/api/v1/accounts", {}, second).status, 200);

  // The client's cached token is now stale: one failure naming 401, then a fresh token.
  const std::string stale = tosstest::failure_of([] { return toss::fetch_investor_trading("005930"); });
  // The client does not retry within the failing call. It reports the 401 and discards the cached
  // token, so the next call can fetch a new one and succeed.
  EXPECT_THAT(stale, HasSubstr("401"));
  EXPECT_THAT(stale, Not(HasSubstr(first)));
  EXPECT_NO_THROW(toss::fetch_investor_trading("005930"));
}

}  // namespace
