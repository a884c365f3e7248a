// Details of a Korean ETF from FunETF: the page's hidden fields as the query of the three JSON
// calls, one cookie store, the ld+json facts, each JSON call failing on its own; on a scripted
// loopback server and end to end on the sample market.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "etf/etf_analysis.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "sample_market/server.h"
#include "tests/support/loopback_server.h"

namespace {

using etf_analysis::EtfDetail;
using nlohmann::json;

// Only the first script block counts, and within its graph the later FinancialProduct node
// replaces the earlier one. Neither the old name nor that of the second block may reach the
// record.
const std::string LD_JSON = R"(<script type="application/ld+json">
{"@context": "https://schema.org",
 "@graph": [
  {"@type": "WebPage", "name": "페이지"},
  {"@type": "FinancialProduct", "name": "옛 이름", "provider": {"@type": "Organization", "name": "옛 운용사"}},
  {"@type": "FinancialProduct", "name": "KODEX 200", "provider": {"@type": "Organization", "name": "삼성자산운용"},
   "feesAndCommissionsSpecification": "총보수 연 0.150%"}
 ]}
</script>
<script type="application/ld+json">{"@graph": [{"@type": "FinancialProduct", "name": "두 번째 블록"}]}</script>
)";

// Each field probes how the form is read. A field counts when it is a hidden input with double
// quotes and its name before its id. The text input, loginYn with the id first, the single-quoted
// field and noId without an id must therefore stay out of the query. itemId stands twice so that
// the later value has one to replace.
const std::string FORM = R"(<form name="frm" id="frm">
<input type="hidden" name="itemId" id="itemId" value="KR7000000000"/>
<input type="hidden" name="fundCd" id="fundCd" value="K55105EU6183"/>
<input type="hidden"  name="gijunYmd"
  id="gijunYmd" value="20261218">
<input type="hidden" name="roleType" id="roleType" value=""/>
<input type="hidden" name="itemId" id="itemId2" value="KR7069500007"/>
<input type="text" name="schVal" id="schVal" value="검색어"/>
<input type="hidden" id="loginYn" name="loginYn" value="N"/>
<input type='hidden' name='single' id='single' value='x'/>
<input type="hidden" name="noId" value="1"/>
</form>)";

std::string page(const std::string& head, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">" + head + "</head><body>" + body + "</body></html>";
}

// The row with an empty name is to be dropped, and a weight may come as a number or as numeric
// text, so two holdings remain.
const std::string ZERO = R"({"stockGd": [{"jmUpjNm": "삼성전자", "jmRt": 31.5}, {"jmUpjNm": "", "jmRt": 9},
                                         {"jmUpjNm": "SK하이닉스", "jmRt": "10.25"}],
                             "stockGr": [{"jmUpjNm": "반도체", "jmRt": 45.1}],
                             "stockGa": [{"jmUpjNm": "대한민국", "jmRt": 100}]})";
// The js delimiter is needed because the text holds a closing bracket followed by a quote, after
// NAV for one, which would end a plain raw string. The values cover a number, numeric text, null,
// other text and a column left out.
const std::string PERIOD = R"js([{"nm": "기준가(NAV)", "rt1": 1.5, "rt3": "-2.25", "rt6": null, "rt12": 10,
                                   "rt36": "N/A", "rt99": 3.3, "rt998": 250.1},
                                  {"nm": "시장가격(종가)", "rt1": 1.4}])js";
const std::string TRADING = R"([{"nav": 74012.35, "lstnDt": "20021014"}, {"nav": 1, "lstnDt": "19990101"}])";

// A FunETF stand-in under /f: the product page and the three endpoints, each with a scripted
// status and body; every request is recorded.
class ScriptedFunetf : public ::testing::Test {
 protected:
  struct Reply {
    int status = 200;
    std::string body;
  };
  // Params are kept in a multimap so that a field sent twice would show as two entries.
  struct Seen {
    std::string path, agent, cookie;
    std::multimap<std::string, std::string> params;
  };

  // Takes mu_ itself, so it must not be called with mu_ held: std::mutex is not recursive. Apart
  // from SetUp, the loop over failing calls uses it to undo the previous case.
  void default_replies() {
    std::lock_guard lock(mu_);
    replies_["page"] = {200, page(LD_JSON, FORM)};
    replies_["zeroinstock"] = {200, ZERO};
    replies_["etfperiod"] = {200, PERIOD};
    replies_["etftradinginfo"] = {200, TRADING};
  }

  void SetUp() override {
    default_replies();
    // Both routes copy this handler, and it runs on the server's threads while the test reads what
    // was seen, hence the lock. The lock is held to the end, so the reference into replies_ stays
    // valid until the body has been copied.
    auto answer = [this](const std::string& what, const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path,
                       req.get_header_value("User-Agent"),
                       req.get_header_value("Cookie"),
                       {req.params.begin(), req.params.end()}});
      const Reply& r = replies_[what];
      res.status = r.status;
      res.set_content(r.body, what == "page" ? "text/html; charset=UTF-8" : "application/json");
      // Only the page hands out the session cookie, so a cookie on a JSON call must have been
      // carried over from the page.
      if (what == "page") res.set_header("Set-Cookie", "SESSION=s3ss10n; Path=/");
    };
    server_.server().Get(R"(/f/product/etf/view/([A-Z0-9]+))",
                         [answer](const httplib::Request& req, httplib::Response& res) { answer("page", req, res); });
    server_.server().Get(
        R"(/f/api/public/product/view/(\w+))",
        [answer](const httplib::Request& req, httplib::Response& res) { answer(req.matches[1], req, res); });
    server_.start();
    sources::set("funetf", server_.base() + "/f");
  }
  // Returns a copy, so the caller can walk through it without the lock.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  testsupport::LoopbackServer server_;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
};

TEST_F(ScriptedFunetf, AFullRecordFromThePageAndTheThreeCalls) {
  const auto d = etf_analysis::get_domestic_etf_detail("069500");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->code, "069500");
  // An ISIN is the country prefix, the national number and a Luhn check digit. For KR7, 069500 and
  // 00 the digit sum is 33, so the last digit is 7.
  EXPECT_EQ(d->isin, "KR7069500007");
  EXPECT_EQ(d->name, "KODEX 200");  // the later FinancialProduct node of the first block
  EXPECT_EQ(d->manager, "삼성자산운용");
  EXPECT_EQ(d->fee_desc, "총보수 연 0.150%");
  ASSERT_EQ(d->holdings.size(), 2u);
  EXPECT_EQ(d->holdings[0].name, "삼성전자");
  EXPECT_EQ(d->holdings[0].weight_pct, 31.5);
  EXPECT_EQ(d->holdings[1].name, "SK하이닉스");
  EXPECT_EQ(d->holdings[1].weight_pct, 10.25);
  ASSERT_EQ(d->sectors.size(), 1u);
  EXPECT_EQ(d->sectors[0].name, "반도체");
  ASSERT_EQ(d->countries.size(), 1u);
  EXPECT_EQ(d->countries[0].weight_pct, 100);

  ASSERT_EQ(d->period_returns.size(), 2u);
  const auto& nav = d->period_returns[0];
  EXPECT_EQ(nav.basis, "기준가(NAV)");
  // Each row keeps all columns in the order of _PERIOD_COLUMNS; one without a usable figure stays
  // in with an empty value.
  ASSERT_EQ(nav.returns.size(), etf_analysis::_PERIOD_COLUMNS.size());
  for (size_t i = 0; i < nav.returns.size(); ++i)
    EXPECT_EQ(nav.returns[i].first, etf_analysis::_PERIOD_COLUMNS[i].first);
  EXPECT_EQ(nav.at("1개월"), 1.5);
  EXPECT_EQ(nav.at("3개월"), -2.25);
  EXPECT_EQ(nav.at("6개월"), std::nullopt);
  EXPECT_EQ(nav.at("1년"), 10);
  EXPECT_EQ(nav.at("3년"), std::nullopt);
  EXPECT_EQ(nav.at("5년"), std::nullopt);  // absent
  EXPECT_EQ(nav.at("연초이후"), 3.3);
  EXPECT_EQ(nav.at("상장이후"), 250.1);
  EXPECT_EQ(d->period_returns[1].basis, "시장가격(종가)");
  EXPECT_EQ(d->period_returns[1].at("1개월"), 1.4);

  EXPECT_EQ(d->nav_eok_won, 74012.35);
  EXPECT_EQ(d->listed_date, "20021014");
}

TEST_F(ScriptedFunetf, ThePagesHiddenFieldsAndOneCookieStoreGoWithEveryCall) {
  ASSERT_TRUE(etf_analysis::get_domestic_etf_detail("069500"));
  const auto s = seen();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].path, "/f/product/etf/view/KR7069500007");
  EXPECT_EQ(s[0].cookie, "");
  // Comparing the whole map also proves that nothing extra was sent, neither the skipped form
  // fields nor a second itemId. The last four keys are not in the form and must be added to it.
  const std::multimap<std::string, std::string> want = {
      {"itemId", "KR7069500007"},                                // the later field of the same name
      {"fundCd", "K55105EU6183"},     {"gijunYmd", "20261218"},  // attributes across a line break
      {"roleType", "ROLE_ANONYMOUS"},                            // replaced
      {"roleGroupType", "ANONYMOUS"}, {"cpnt01List", "on"},     {"rdoStock", "GD"}, {"rdoBond", "grade"},
  };
  const char* paths[] = {"zeroinstock", "etfperiod", "etftradinginfo"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(s[i].path);
    // Relies on the user agent being the first entry of FUNETF_HEADERS.
    EXPECT_EQ(s[i].agent, etf_analysis::FUNETF_HEADERS[0].second);
    if (i == 0) continue;
    EXPECT_EQ(s[i].path, std::string("/f/api/public/product/view/") + paths[i - 1]);
    EXPECT_EQ(s[i].params, want);
    EXPECT_EQ(s[i].cookie, "SESSION=s3ss10n");
  }
}

TEST_F(ScriptedFunetf, NothingWithoutAProductPage) {
  struct Case {
    const char* what;
    Reply page;
  };
  // A 404 counts as no such product and ends in an empty result like a page without a usable
  // itemId, whereas the 503 in the next test throws.
  const Case cases[] = {
      {"no itemId", {200, page(LD_JSON, R"(<input type="hidden" name="fundCd" id="fundCd" value="K5"/>)")}},
      {"an empty itemId", {200, page("", R"(<input type="hidden" name="itemId" id="itemId" value=""/>)")}},
      {"itemId only in another attribute order",
       {200, page("", R"(<input type="hidden" id="itemId" name="itemId" value="KR7069500007"/>)")}},
      {"itemId without an id attribute",
       {200, page("", R"(<input type="hidden" name="itemId" value="KR7069500007"/>)")}},
      {"no page: 404", {404, "<html>없음</html>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replies_["page"] = c.page;
    {
      // The inner block releases mu_ before the request below. The handler takes the same mutex,
      // so holding it across the call would leave both sides waiting. Clearing makes the expected
      // count of 1 hold for each case.
      std::lock_guard lock(mu_);
      seen_.clear();
    }
    EXPECT_FALSE(etf_analysis::get_domestic_etf_detail("069500").has_value());
    EXPECT_EQ(seen().size(), 1u) << "no JSON call without a product";
  }
}

TEST_F(ScriptedFunetf, AProductPageThatCannotBeFetchedIsAnError) {
  replies_["page"] = {503, "점검 중"};
  // The single request counted at the end also shows that a 503 is not tried again.
  EXPECT_THROW(etf_analysis::get_domestic_etf_detail("069500"), http::Error);
  EXPECT_THROW(etf_analysis::get_domestic_etf_detail("0695"), std::invalid_argument);
  EXPECT_EQ(seen().size(), 1u);  // the bad code never reached the network
}

TEST_F(ScriptedFunetf, EachCallFailsOnItsOwn) {
  struct Case {
    const char* what;
    const char* endpoint;
    Reply reply;
    size_t holdings, sectors, countries, periods;
    bool trading;
  };
  // Weight lists are read in the order holdings, sectors, countries. The first fault ends the
  // reading, and lists already complete are kept. A sector row without jmRt thus gives 1, 0, 0,
  // while a bad holding weight gives 0, 0, 0 although the country list is sound. With the default
  // replies the counts are 2, 1, 1 and 2.
  const Case cases[] = {
      {"weights: server error", "zeroinstock", {500, "{}"}, 0, 0, 0, 2, true},
      {"weights: not JSON", "zeroinstock", {200, "<html>점검</html>"}, 0, 0, 0, 2, true},
      {"weights: a sector row without jmRt keeps the holdings only",
       "zeroinstock",
       {200, R"({"stockGd": [{"jmUpjNm": "삼성전자", "jmRt": 31.5}], "stockGr": [{"jmUpjNm": "반도체"}],
                 "stockGa": [{"jmUpjNm": "대한민국", "jmRt": 100}]})"},
       1,
       0,
       0,
       2,
       true},
      {"weights: a row with jmRt that is not a number",
       "zeroinstock",
       {200,
        R"({"stockGd": [{"jmUpjNm": "삼성전자", "jmRt": "-"}], "stockGa": [{"jmUpjNm": "대한민국", "jmRt": 100}]})"},
       0,
       0,
       0,
       2,
       true},
      {"weights: a list missing",
       "zeroinstock",
       {200, R"({"stockGd": [{"jmUpjNm": "삼성전자", "jmRt": 31.5}]})"},
       1,
       0,
       0,
       2,
       true},
      {"periods: server error", "etfperiod", {502, "bad gateway"}, 2, 1, 1, 0, true},
      {"periods: an object, not a list", "etfperiod", {200, R"({"nm": "기준가"})"}, 2, 1, 1, 0, true},
      {"trading: an empty list", "etftradinginfo", {200, "[]"}, 2, 1, 1, 2, false},
      {"trading: server error", "etftradinginfo", {500, ""}, 2, 1, 1, 2, false},
      {"trading: not JSON", "etftradinginfo", {200, "[{"}, 2, 1, 1, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores all four replies, so that only the endpoint of the current case is spoiled.
    default_replies();
    replies_[c.endpoint] = c.reply;
    const auto d = etf_analysis::get_domestic_etf_detail("069500");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "KODEX 200");
    EXPECT_EQ(d->holdings.size(), c.holdings);
    EXPECT_EQ(d->sectors.size(), c.sectors);
    EXPECT_EQ(d->countries.size(), c.countries);
    EXPECT_EQ(d->period_returns.size(), c.periods);
    EXPECT_EQ(d->nav_eok_won.has_value(), c.trading);
    EXPECT_EQ(d->listed_date.has_value(), c.trading);
  }
}

TEST_F(ScriptedFunetf, ProductFactsThatAreNotJsonOrNotOfTheShapeAreIgnored) {
  // Broken JSON, a graph that is an object, a type given as a list, and no block at all. Each
  // leaves the facts empty without stopping the JSON calls, because their query comes from the
  // form; hence the two holdings.
  const std::string heads[] = {
      R"(<script type="application/ld+json">{"@graph": [ 깨진 </script>)",
      R"(<script type="application/ld+json">{"@graph": {"@type": "FinancialProduct", "name": "목록 아님"}}</script>)",
      R"(<script type="application/ld+json">{"@graph": [{"@type": ["FinancialProduct"], "name": 7}]}</script>)",
      "",
  };
  for (const auto& head : heads) {
    SCOPED_TRACE(head);
    replies_["page"] = {200, page(head, FORM)};
    const auto d = etf_analysis::get_domestic_etf_detail("069500");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, std::nullopt);
    EXPECT_EQ(d->manager, std::nullopt);
    EXPECT_EQ(d->fee_desc, std::nullopt);
    EXPECT_EQ(d->holdings.size(), 2u);
  }
}

// ---------------------------------------------------------------- the sample market

class DetailOnSampleMarket : public ::testing::Test {
 protected:
  // One market serves the whole suite, made before its first test and deleted after its last, so a
  // test must not change it for the others.
  static void SetUpTestSuite() {
    market_ = new sample_market::SampleMarket();
    market_->start();
  }
  static void TearDownTestSuite() {
    delete market_;
    market_ = nullptr;
  }
  // Repeated before each test because the source addresses live outside the fixture, and
  // ScriptedFunetf points one of them at its own server.
  void SetUp() override { sources::point_all_at(market_->address()); }
  static sample_market::SampleMarket* market_;
};

sample_market::SampleMarket* DetailOnSampleMarket::market_ = nullptr;

TEST_F(DetailOnSampleMarket, TheDemoEtfsHaveFullRecords) {
  struct Case {
    const char* code;
    const char* manager;
    const char* country;
  };
  const Case cases[] = {{"069500", "삼성자산운용", "대한민국"},
                        {"360750", "미래에셋자산운용", "미국"},
                        {"122630", "삼성자산운용", "대한민국"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto d = etf_analysis::get_domestic_etf_detail(c.code);
    ASSERT_TRUE(d);
    // The market's own world supplies the expected name, so the table above need not repeat it.
    const auto* in = market_->world().find(c.code);
    ASSERT_TRUE(in);
    EXPECT_EQ(d->name, in->name);  // "TIGER 미국S&P500" keeps its ampersand
    EXPECT_EQ(d->manager, c.manager);
    ASSERT_TRUE(d->fee_desc);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(d->fee_desc->rfind("총보수 연 ", 0), 0u);
    ASSERT_FALSE(d->holdings.empty());
    EXPECT_LE(d->holdings.size(), 10u);
    for (size_t i = 1; i < d->holdings.size(); ++i) EXPECT_GE(d->holdings[i - 1].weight_pct, d->holdings[i].weight_pct);
    ASSERT_FALSE(d->sectors.empty());
    ASSERT_FALSE(d->countries.empty());
    EXPECT_EQ(d->countries[0].name, c.country);
    ASSERT_EQ(d->period_returns.size(), 3u);
    for (const auto& p : d->period_returns) {
      EXPECT_FALSE(p.basis.empty());
      // at returns an optional, so this tests that a figure is present, not its value; a return of
      // 0.0 passes.
      EXPECT_TRUE(p.at("1개월") && p.at("1년") && p.at("상장이후"));
    }
    ASSERT_TRUE(d->nav_eok_won);
    EXPECT_GT(*d->nav_eok_won, 0);
    ASSERT_TRUE(d->listed_date);
    EXPECT_EQ(d->listed_date->size(), 8u);
  }
  const auto kodex = etf_analysis::get_domestic_etf_detail("069500");
  EXPECT_EQ(kodex->holdings[0].name, "삼성전자");
}

TEST_F(DetailOnSampleMarket, CodesFunetfDoesNotListGiveNothing) {
  // Well-formed codes without a product give an empty result, not the exception that the
  // four-digit 0695 gets. 0126Z0 shows that a code may contain a letter.
  for (const char* code : {"005930", "999990", "0126Z0"}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(etf_analysis::get_domestic_etf_detail(code).has_value());
  }
}

}  // namespace
