// The company sources end to end against the sample market: every client through the real
// HTTP path, and the sample market's faults ending in the empty results the sources promise.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>

#include "company/company_data.h"
#include "company/news.h"
#include "company/translate.h"
#include "company/yahoo_finance.h"
#include "engine/price_data.h"
#include "market_data/live_source.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "platform/utf8text.h"
#include "sample_market/server.h"
#include "tests/company/company_fixture.h"

namespace {

using companytest::seconds_since;
using sample_market::Fault;
using sample_market::FaultKind;

// All tests share one running market, while the clients and the translator are installed afresh
// for each. Whatever a test changes on the market has to be undone, or the next test sees it.
class CompanyOnSampleMarket : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the market's address stays the same for all
  // of them.
  static void SetUpTestSuite() {
    market = new sample_market::SampleMarket();
    market->start();
  }
  static void TearDownTestSuite() {
    delete market;
    market = nullptr;
  }
  void SetUp() override {
    sources::point_all_at(market->address());
    market->knobs().clear_faults();
    // Longer than the 3 and 4 second bounds asserted in the failure test: a client that waited out
    // a whole stall instead of using its own time-out would miss them.
    market->knobs().set_stall_limit(std::chrono::seconds(5));
    market_data::set_reader(market_data::make_live_reader());
    core::set_yahoo_client(core::make_yahoo_http_client());
    // Counts each call and then passes it to the real HTTP translator, so a test can tell how many
    // pieces were sent. It captures the fixture object, which is why each SetUp installs a new
    // one.
    core::set_translator([this](const std::string& t, const std::string& from, const std::string& to) {
      ++translations;
      return core::google_translate(t, from, to);
    });
  }
  // Also runs when a failed ASSERT leaves a test early, so its faults do not stay behind in the
  // shared market.
  void TearDown() override { market->knobs().clear_faults(); }
  // Expected periods are computed from today's date, so the tests do not go stale when the year
  // changes.
  static int this_year() { return static_cast<int>(std::chrono::year_month_day{core::today_local()}.year()); }

  static sample_market::SampleMarket* market;
  std::atomic<int> translations{0};
};

sample_market::SampleMarket* CompanyOnSampleMarket::market = nullptr;

TEST_F(CompanyOnSampleMarket, KoreanCompanyFromTheYearBeforeTheEstimate) {
  // The summary carries a forecast row of the current year...
  const auto t = market_data::reader().annual_financial_summary("005930");
  ASSERT_FALSE(t.rows.empty());
  const auto di = t.index_of("Date"), ei = t.index_of("Estimate");
  // Both columns must exist before the loop dereferences their positions.
  ASSERT_TRUE(di && ei);
  bool forecast_this_year = false;
  for (const auto& r : t.rows)
    if (r[*di].starts_with(std::to_string(this_year()))) forecast_this_year = r[*ei] == "Y";
  EXPECT_TRUE(forecast_this_year);

  // ...which the record passes over.
  auto f = core::get_company_fundamentals(core::StockCode("005930"));
  ASSERT_TRUE(f);
  // In 2025, for example, the text is "2024년 연간 실적": the last full year, not the forecast row
  // found above.
  EXPECT_EQ(f->기준, std::to_string(this_year() - 1) + "년 연간 실적");
  ASSERT_TRUE(f->시가총액);
  EXPECT_TRUE(f->시가총액->ends_with("조원"));
  EXPECT_EQ(f->발행주식수, "5,919,637,922주");
  // Two levels are checked: that the key is known and that it holds a value. A value may still be
  // "-", the mark for a missing figure, so the text is compared as well.
  for (const char* key : {"매출액", "영업이익", "순이익", "EPS", "PER", "PBR", "ROE", "부채비율"}) {
    EXPECT_TRUE(f->get(key) && *f->get(key)) << key;
    EXPECT_NE(f->text(key), "-") << key;
  }
  EXPECT_TRUE(f->PER->ends_with("배"));
  EXPECT_TRUE(f->메타.empty());

  const auto overview = core::get_kr_company_overview("005930");
  ASSERT_TRUE(overview);
  EXPECT_TRUE(overview->starts_with("동사는 1969년 설립된 종합 전자 기업으로"));
  EXPECT_EQ(overview->find("&amp;"), std::string::npos);
  const auto lg = core::get_kr_company_overview("066570");
  ASSERT_TRUE(lg);
  EXPECT_NE(lg->find("생활가전(H&A)"), std::string::npos);  // the page sends &amp;
}

TEST_F(CompanyOnSampleMarket, UsCompanyFromNaverWithYahooSupplement) {
  auto f = core::get_company_fundamentals(core::StockCode("AAPL"));
  ASSERT_TRUE(f);
  // Unlike the Korean record, this one names the closing day of the period; in 2025 it reads
  // 2024.12.31.
  EXPECT_EQ(f->기준, "연간 실적 기준(" + std::to_string(this_year() - 1) + ".12.31)");
  ASSERT_TRUE(f->시가총액);
  EXPECT_TRUE(f->시가총액->ends_with("원"));
  EXPECT_TRUE(f->매출액->ends_with("조원"));
  // A dollar sign, digits with optional commas and exactly two decimals, such as $1,234.50.
  EXPECT_TRUE(RE2::FullMatch(*f->EPS, R"(\$[0-9,]+\.[0-9]{2})")) << *f->EPS;  // from Yahoo
  ASSERT_TRUE(f->_52주범위);
  EXPECT_TRUE(RE2::FullMatch(*f->_52주범위, R"(\$[0-9,]+\.[0-9]{2} ~ \$[0-9,]+\.[0-9]{2})")) << *f->_52주범위;
  ASSERT_TRUE(f->태그라인);
  // Several long sentences: cut to 200 characters and closed with a full stop.
  EXPECT_TRUE(f->태그라인->starts_with("애플은 스마트폰"));
  // 200 characters plus the added full stop. The length is counted in characters; a Hangul
  // syllable takes three bytes in UTF-8, so size() would give far more.
  EXPECT_EQ(utf8text::length(*f->태그라인), 201u);
  EXPECT_TRUE(f->태그라인->ends_with("."));
  ASSERT_TRUE(f->PER비교);
  EXPECT_TRUE(f->PER비교->starts_with("PER "));
  EXPECT_NE(f->PER비교->find("애널리스트 평균 목표주가 $"), std::string::npos);
  EXPECT_EQ(f->산업, "컴퓨터, 전화 및 가전제품");
  ASSERT_FALSE(f->메타.empty());
  EXPECT_EQ(f->메타.front(), (std::pair<std::string, std::string>{"국가", "United States"}));
  // The description already arrives in Korean, so the translator must not be called at all.
  EXPECT_EQ(translations, 0);
}

TEST_F(CompanyOnSampleMarket, TickerNaverDoesNotKnowIsTranslatedInThreePieces) {
  // A ticker the lookup does not find resolves to itself.
  EXPECT_EQ(core::_resolve_naver_reuters_code("UEC"), "UEC");
  auto f = core::get_company_fundamentals(core::StockCode("UEC"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->기준, "최근 실적 기준(TTM)");
  // With Yahoo as the only source the amount stays in dollars, whereas the AAPL record above ends
  // in won.
  EXPECT_TRUE(f->시가총액->starts_with("$"));
  EXPECT_EQ(f->영업이익, "-");
  ASSERT_TRUE(f->태그라인);
  EXPECT_TRUE(f->태그라인->starts_with("우라늄 에너지. 미국, 캐나다, 파라과이에서"));
  EXPECT_NE(f->태그라인->find("와이오밍주의 Red Creek 프로젝트"), std::string::npos);
  // Pieces hold at most 1,800 characters, so three of them cover 3,601 to 5,400.
  EXPECT_EQ(translations, 3);  // a description of more than 3,600 characters
  EXPECT_FALSE(f->발행주식수);

  // The news of a ticker Naver has nothing on comes from Yahoo, advertisements left out.
  auto news = core::get_recent_news(core::StockCode("UEC"), 5);
  ASSERT_EQ(news.size(), 5u);
  for (const auto& n : news) {
    // The English tag marks Yahoo's sample entries; Naver's carry "[샘플]", so the prefix tells
    // which source answered.
    EXPECT_TRUE(n.title.starts_with("[Sample] ")) << n.title;
    EXPECT_TRUE(n.url.starts_with(market->address())) << n.url;  // canonical or click-through link
    EXPECT_TRUE(RE2::FullMatch(n.datetime, R"(\d{4}-\d\d-\d\d \d\d:\d\d)")) << n.datetime;
    EXPECT_FALSE(n.source.empty());
  }
}

TEST_F(CompanyOnSampleMarket, NewsOfKoreanAndUsListings) {
  auto kr = core::get_recent_news(core::StockCode("005930"));
  ASSERT_EQ(kr.size(), 8u);
  for (const auto& n : kr) {
    EXPECT_TRUE(n.title.starts_with("[샘플] ")) << n.title;
    EXPECT_EQ(n.title.find("&quot;"), std::string::npos) << n.title;
    EXPECT_EQ(n.title.find("&amp;"), std::string::npos) << n.title;
    EXPECT_TRUE(RE2::FullMatch(n.datetime, R"(\d{4}-\d\d-\d\d \d\d:\d\d)")) << n.datetime;
    EXPECT_TRUE(n.url.starts_with(market->address() + "/naver_mobile/sample-news/")) << n.url;
  }
  // The article link opens a page on the sample market.
  EXPECT_EQ(http::get(kr[0].url).status, 200);

  auto us = core::get_recent_news(core::StockCode("AAPL"), 3);
  ASSERT_EQ(us.size(), 3u);
  // The Korean tag shows that Naver served this US ticker and Yahoo was not needed.
  EXPECT_TRUE(us[0].title.starts_with("[샘플] "));
}

TEST_F(CompanyOnSampleMarket, FailingSourcesGiveEmptyResultsInTime) {
  // Two separate settings: the Naver clients have a time-out of their own beside the general HTTP
  // one. Both must be lowered before the first stalled call.
  core::detail::set_naver_timeout_for_tests(0.5);
  http::set_default_timeout(0.5);

  market->knobs().add_fault(Fault{"naver_mobile", FaultKind::Stall, -1});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(core::get_recent_news(core::StockCode("005930")).empty());
  EXPECT_LT(seconds_since(t0), 3.0);

  market->knobs().add_fault(Fault{"wisereport", FaultKind::Http5xx, -1});
  // No other test of this suite asks for 000660. SetUp does not clear the company caches, so a
  // code used elsewhere could be answered from them and hide the fault.
  EXPECT_FALSE(core::get_kr_company_overview("000660"));
  market->knobs().clear_faults();
  EXPECT_FALSE(core::get_kr_company_overview("000660"));  // the failure stays cached

  // Naver's world-stock API answers garbage: the Yahoo path takes over.
  market->knobs().add_fault(Fault{"naver_stock_api", FaultKind::Malformed, -1});
  auto f = core::get_company_fundamentals(core::StockCode("MSFT"));
  ASSERT_TRUE(f);
  // The wording of the period tells the path: trailing twelve months is Yahoo's, a closing date
  // Naver's.
  EXPECT_EQ(f->기준, "최근 실적 기준(TTM)");

  // Yahoo fails as well: nothing, within the time-outs; the loader says why, for both sources.
  market->knobs().add_fault(Fault{"yahoo_query2", FaultKind::Stall, -1});
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(core::get_company_fundamentals(core::StockCode("NVDA")));
  EXPECT_LT(seconds_since(t0), 4.0);
  try {
    // The load variant throws with the reason where the get variant above returns an empty result.
    // Reaching the next line means that nothing was thrown.
    core::load_company_fundamentals(core::StockCode("NVDA"));
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    const std::string why = e.what();
    // rfind with position 0 is a prefix test. The message joins the reasons in the order the
    // sources were tried: Naver's bad format, then " / ", then Yahoo's time-out.
    EXPECT_EQ(why.rfind("응답의 형식이 올바르지 않습니다 (naver_stock_api) / 시간 초과", 0), 0u) << why;
    EXPECT_NE(why.find("yahoo_query2"), std::string::npos) << why;
  }
  // Without this the stalled Yahoo source would also keep the UEC record below from loading.
  market->knobs().clear_faults();

  // A broken translator leaves the English description.
  market->knobs().add_fault(Fault{"google_translate", FaultKind::Malformed, -1});
  auto u = core::get_company_fundamentals(core::StockCode("UEC"));
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->태그라인);
  EXPECT_TRUE(u->태그라인->starts_with("Uranium Energy Corp. explores for"));

  // The annual summary fails: no Korean record.
  market->knobs().add_fault(Fault{"wisereport", FaultKind::Reset, -1});
  // Both sources are reset together, so that neither can stand in for the other.
  market->knobs().add_fault(Fault{"naver_finance", FaultKind::Reset, -1});
  EXPECT_FALSE(core::get_company_fundamentals(core::StockCode("035420")));
}

}  // namespace
