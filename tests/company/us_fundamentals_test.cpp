/*
 * Checks how US company fundamentals are built from two sources, a Naver record and a Yahoo
 * record, with a loopback server playing Naver and a scripted client playing Yahoo. The getter
 * resolves the ticker to a Naver symbol, reads that symbol's overview, annual rows and consensus,
 * and takes EPS and the 52-week range from Yahoo; a ticker without a Naver record goes to Yahoo
 * for the whole record. The direct loaders may throw, while the getter is expected to carry on
 * with what it has. Resolved symbols are cached under the ticker, so tests that change a reply for
 * the same ticker clear the caches first. The closing tests feed the number and row parsers
 * directly, without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "company/company_data.h"
#include "company/translate.h"
#include "tests/company/company_fixture.h"

namespace {

using companytest::ScriptedYahoo;
using companytest::seconds_since;
using nlohmann::json;
using nlohmann::ordered_json;

// Appends n copies of s, so n counts characters when s is a single one: 80 copies of a Hangul
// syllable are 80 characters but 240 bytes in UTF-8. That difference lets the summary test tell a
// cut by characters from a cut by bytes. Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The wanted item comes last on purpose. The first has another code, and the second matches the
// ticker when case is ignored but belongs to KOR, so a resolver that takes the first hit or skips
// the nation check returns the wrong symbol.
const char* kAc = R"({"query":"AAPL","items":[
  {"code":"AAPU","name":"애플 2X","reutersCode":"AAPU.O","nationCode":"USA"},
  {"code":"aapl","name":"국내 동명","reutersCode":"AAPLK","nationCode":"KOR"},
  {"code":"AAPL","name":"애플","typeCode":"NASDAQ","reutersCode":"AAPL.O","nationCode":"USA","category":"stock"}]})";

// A complete overview reply in which the summary alone varies. The market value is given in won
// and in dollars, so a test can show that the won text is preferred, or replace the block to leave
// just the dollar figure.
json overview(const std::string& summary) {
  return {{"companyName", "애플"},
          {"summary", summary},
          {"summaries",
           {{"nation", "United States"},
            {"employees", 150000},
            {"representativeName", "Timothy D. Cook"},
            {"url", "https://www.apple.com/"}}},
          {"industry", {{"code", "57106010"}, {"industryGroupKor", "컴퓨터, 전화 및 가전제품"}}},
          {"stockItemListedInfo", {{"marketValueKrw", "6,678조 2,551억원"}, {"marketValueFull", "4,533,162,570,000"}}}};
}

// Annual rows with the reporting-currency value beside a won value. The won figures count units of
// 100 million: 6,006,687.60 of them are 600.7조원. The revenue row writes its years as 2025, 2023,
// 2024, and EBITDA has no columns at all. The two currencies give different growth rates and
// margins, which shows which one a result was computed from.
const char* kAnnual = R"({"trTitleList":[{"isConsensus":"N","key":"2024.12.31"},{"isConsensus":"N","key":"2025.12.31"}],
 "rowList":[
  {"title":"매출액","columns":{"2025.12.31":{"value":"416,161","krw":"6,006,687.60"},"2023.12.31":{"value":"383,285","krw":"5,000,000"},"2024.12.31":{"value":"391,035","krw":"5,600,000"}}},
  {"title":"EBIT","columns":{"2024.12.31":{"value":"123,216","krw":"1,800,000"},"2025.12.31":{"value":"133,050","krw":"2,000,000"}}},
  {"title":"당기순이익","columns":{"2025.12.31":{"value":"112,010","krw":"1,500,000"}}},
  {"title":"PER","columns":{"2025.12.31":{"value":"37.73","krw":null}}},
  {"title":"PBR","columns":{"2025.12.31":{"value":"45.1"}}},
  {"title":"ROA","columns":{"2025.12.31":{"value":"28.34"}}},
  {"title":"배당수익률","columns":{"2025.12.31":{"value":"0.44"}}},
  {"title":"EBITDA","columns":{}}]})";

// The figures arrive as text, with and without separators and decimals. The low target "215" has
// to come out as $215.00.
const char* kIntegration =
    R"({"consensusInfo":{"createDate":"2026-10-15","recommMean":"3.70","priceTargetMean":"1,105.20",
  "priceTargetHigh":"1,405.00","priceTargetLow":"215"}})";

// Returns a fresh record on each call, so a test can erase or overwrite members without touching
// another test. Margins and returnOnEquity are fractions, while dividendYield is already a
// percentage. trailingPegRatio (2.41) and pegRatio (2.64) differ so that the text shows which one
// was used.
ordered_json yahoo_info() {
  return {{"longBusinessSummary",
           "Apple Inc. designs, manufactures, and markets smartphones worldwide. It also sells services.\nThe company "
           "was founded in 1976. It is based in Cupertino."},
          {"country", "United States"},
          {"website", "https://www.apple.com"},
          {"industry", "Consumer Electronics"},
          {"sector", "Technology"},
          {"fullTimeEmployees", 150000},
          {"returnOnEquity", 1.4875101},
          {"freeCashflow", 107721875456},
          {"totalRevenue", 466822987776},
          {"revenueGrowth", 0.164},
          {"operatingMargins", 0.32623002},
          {"profitMargins", 0.27618998},
          {"netIncomeToCommon", 128929996800},
          {"trailingEps", 8.81},
          {"pegRatio", 2.64},
          {"trailingPE", 37.876274},
          {"forwardPE", 34.821583},
          {"priceToBook", 45.338314},
          {"marketCap", 4869931925504},
          {"fiftyTwoWeekLow", 243.42},
          {"fiftyTwoWeekHigh", 1345.34},
          {"dividendYield", 0.33},
          {"trailingPegRatio", 2.41}};
}

// Holds the canned Naver replies, the scripted Yahoo client and a count of translations.
// googletest builds a new fixture object for each test, so the count and the registration flag
// start afresh.
class UsFundamentals : public companytest::CompanyTest {
 protected:
  void SetUp() override {
    CompanyTest::SetUp();
    core::set_translator([this](const std::string& text, const std::string& from, const std::string& to) {
      ++translations;
      EXPECT_EQ(from, "en");
      EXPECT_EQ(to, "ko");
      return "[ko]" + text;
    });
  }
  // Naver knows AAPL as AAPL.O with the given summary.
  void naver_knows_aapl(const std::string& summary = "애플은 스마트폰을 만든다.") {
    {
      // The overview handler reads this string on a server thread, so both sides take the lock.
      // The inner block releases it before the routes are registered.
      std::lock_guard lock(mu);
      naver_summary = summary;
    }
    // A later call in the same test just swaps the summary. The routes stay as they are, because
    // the overview handler builds its reply from the current string at request time.
    if (registered) return;
    registered = true;
    json_at("/naver_ac/ac", kAc);
    server.server().Get("/naver_stock_api/stock/AAPL.O/overview",
                        [this](const httplib::Request&, httplib::Response& res) {
                          std::lock_guard lock(mu);
                          res.set_content(overview(naver_summary).dump(), "application/json");
                        });
    json_at("/naver_stock_api/stock/AAPL.O/finance/annual", kAnnual);
    json_at("/naver_stock_api/stock/AAPL.O/integration", kIntegration);
  }
  // Installs a new client that knows this one ticker, replacing the client set before it. The
  // returned pointer lets a test read which tickers were asked for.
  std::shared_ptr<ScriptedYahoo> yahoo_with(const std::string& ticker, ordered_json info) {
    auto y = std::make_shared<ScriptedYahoo>();
    y->infos[ticker] = std::move(info);
    core::set_yahoo_client(y);
    return y;
  }
  // Atomic because the translator may be called from a thread other than the test's.
  std::atomic<int> translations{0};
  std::mutex mu;
  std::string naver_summary;
  bool registered = false;
};

TEST_F(UsFundamentals, NaverRecordWithoutYahoo) {
  naver_knows_aapl();
  auto f = core::get_company_fundamentals(core::StockCode("AAPL"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->기준, "연간 실적 기준(2025.12.31)");
  EXPECT_EQ(f->시가총액, "6,678조 2,551억원");
  EXPECT_FALSE(f->발행주식수);
  // The won figure divided by 10,000 gives 조: 6,006,687.6 / 10,000 = 600.67, shown with one
  // decimal.
  EXPECT_EQ(f->매출액, "600.7조원");
  EXPECT_EQ(f->영업이익, "200.0조원");
  EXPECT_EQ(f->순이익, "150.0조원");
  // The annual rows carry no EPS, and without a Yahoo client nothing fills it in.
  EXPECT_EQ(f->EPS, "-");
  EXPECT_EQ(f->PER, "37.73배");
  EXPECT_EQ(f->PER값, 37.73);
  EXPECT_EQ(f->PBR, "45.10배");
  EXPECT_EQ(f->PBR값, 45.1);
  // Both sides of the margin are won figures: 2,000,000 / 6,006,687.6 = 33.3%. The
  // reporting-currency pair, 133,050 / 416,161, would give 32.0%.
  EXPECT_EQ(f->영업이익률, "33.3%");
  // The numeric field holds the rounded figure, 33.3 and not 33.296, so number and text agree.
  EXPECT_EQ(f->영업이익률값, 33.3);
  EXPECT_EQ(f->순이익률, "25.0%");
  EXPECT_EQ(f->ROE, "-");
  EXPECT_EQ(f->ROA, "28.3%");
  EXPECT_EQ(f->부채비율, "-");
  EXPECT_EQ(f->배당수익률, "0.44%");
  EXPECT_EQ(f->배당수익률값, 0.44);
  // Built from two replies: the PER and its period come from the annual rows, rating and targets
  // from the consensus. The PER has one decimal here but two in its own field.
  EXPECT_EQ(f->PER비교,
            "PER 37.7배(연간 기준, 2025.12.31) / 애널리스트 평균 투자의견 3.70(1=매수 강력~5=매도 강력 척도) / "
            "애널리스트 평균 목표주가 $1,105.20 (범위 $215.00~$1,405.00)");
  EXPECT_FALSE(f->_52주범위);
  EXPECT_EQ(f->매출성장률, "+6.4%");  // by the reporting-currency values of the last two years
  // 416,161 / 391,035 is 6.4% growth. The won figures, 6,006,687.6 / 5,600,000, would give 7.3%
  // and mix in the exchange rate.
  EXPECT_EQ(f->매출성장률값, 6.4);
  EXPECT_FALSE(f->재무경고);
  EXPECT_EQ(f->태그라인, "애플은 스마트폰을 만든다.");
  using Meta = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(f->메타, (Meta{{"국가", "United States"},
                           {"임직원수", "150,000명"},
                           {"대표", "Timothy D. Cook"},
                           {"웹사이트", "https://www.apple.com/"}}));
  EXPECT_FALSE(f->섹터);
  EXPECT_EQ(f->산업, "컴퓨터, 전화 및 가전제품");
  // The Naver summary is already Korean and must reach the tagline without passing through the
  // translator.
  EXPECT_EQ(translations, 0);
}

// The Yahoo record here is complete and disagrees with Naver on PER, summary and period, so a
// supplement that copied too much would show up in the fields checked below.
TEST_F(UsFundamentals, SupplementTakesOnlyEpsAndRange) {
  naver_knows_aapl();
  auto y = yahoo_with("AAPL", yahoo_info());
  auto f = core::get_company_fundamentals(core::StockCode("AAPL"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->EPS, "$8.81");
  EXPECT_EQ(f->_52주범위, "$243.42 ~ $1,345.34");
  EXPECT_EQ(f->기준, "연간 실적 기준(2025.12.31)");  // still the Naver record
  EXPECT_EQ(f->PER, "37.73배");
  EXPECT_EQ(f->태그라인, "애플은 스마트폰을 만든다.");
  EXPECT_EQ(translations, 0);                                  // the supplement translates nothing
  EXPECT_EQ(y->info_calls, std::vector<std::string>{"AAPL"});  // the ticker, not the Naver symbol

  // A Yahoo record without EPS or range leaves the Naver values; a failing one too.
  ordered_json bare = yahoo_info();
  // One figure is missing and the other is the text "N/A". The 52-week high is still there, which
  // shows that half a range is dropped as a whole.
  bare.erase("trailingEps");
  bare["fiftyTwoWeekLow"] = "N/A";
  yahoo_with("AAPL", bare);
  // The caches are not cleared in between, so this also requires the supplement to follow the
  // client that is set now.
  auto g = core::get_company_fundamentals(core::StockCode("AAPL"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->EPS, "-");
  EXPECT_FALSE(g->_52주범위);
  yahoo_with("MSFT", yahoo_info());  // no AAPL record: the client throws
  auto h = core::get_company_fundamentals(core::StockCode("AAPL"));
  ASSERT_TRUE(h);
  // The client's exception stays inside the getter, and the Naver record comes back with its gap.
  EXPECT_EQ(h->EPS, "-");
}

TEST_F(UsFundamentals, TickerNaverDoesNotKnowTakesTheYahooPath) {
  // With no items the resolver falls back to the ticker itself, which is why the next route is
  // registered under ZZZQ without a suffix.
  json_at("/naver_ac/ac", R"({"query":"ZZZQ","items":[]})");
  json_at("/naver_stock_api/stock/ZZZQ/overview", R"({"code":"StockConflict"})", 409);
  yahoo_with("ZZZQ", yahoo_info());
  auto f = core::get_company_fundamentals(core::StockCode("ZZZQ"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->기준, "최근 실적 기준(TTM)");
  // Dollar amounts stay in billions even above a trillion: 4,869,931,925,504 / 1e9 = 4,869.93.
  EXPECT_EQ(f->시가총액, "$4,869.93B");
  EXPECT_FALSE(f->발행주식수);
  EXPECT_EQ(f->매출액, "$466.82B");
  // The record has a margin and a revenue but no operating profit. The amount is left as "-" and
  // is not computed from the other two.
  EXPECT_EQ(f->영업이익, "-");
  EXPECT_EQ(f->순이익, "$128.93B");
  EXPECT_EQ(f->EPS, "$8.81");
  EXPECT_EQ(f->PER, "37.88배");
  EXPECT_EQ(f->PER값, 37.88);
  EXPECT_EQ(f->PBR, "45.34배");
  EXPECT_EQ(f->PBR값, 45.34);
  EXPECT_EQ(f->영업이익률, "32.6%");
  EXPECT_EQ(f->영업이익률값, 32.6);
  EXPECT_EQ(f->순이익률, "27.6%");
  // A fraction times 100: 1.4875101 becomes 148.8%.
  EXPECT_EQ(f->ROE, "148.8%");
  EXPECT_EQ(f->ROA, "-");
  EXPECT_EQ(f->부채비율, "-");
  // Not multiplied by 100, unlike the margins, because Yahoo's quote figure is a percentage
  // already.
  EXPECT_EQ(f->배당수익률, "0.33%");
  EXPECT_EQ(f->배당수익률값, 0.33);
  // The forward PER of 34.8 is below the current 37.9, which reads as expected growth. A PEG of
  // 2.41 is above 2, hence the high-valuation wording.
  EXPECT_EQ(f->PER비교,
            "현재 PER 37.9배 → 향후 예상 PER 34.8배 (이익 성장 기대(포워드 PER이 더 낮음)) / PEG(이익성장 대비 PER) "
            "2.41 → 통상 1 미만 저평가, 2 초과 고평가로 봄 (고평가권)");
  EXPECT_EQ(f->_52주범위, "$243.42 ~ $1,345.34");
  EXPECT_EQ(f->매출성장률, "+16.4%");
  EXPECT_EQ(f->매출성장률값, 16.4);
  EXPECT_FALSE(f->재무경고);
  // Just the first sentence is kept and translated. The marker at its start and the single count
  // below show one call for the whole record.
  EXPECT_EQ(f->태그라인, "[ko]Apple Inc. designs, manufactures, and markets smartphones worldwide.");
  using Meta = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(f->메타,
            (Meta{{"국가", "United States"}, {"임직원수", "150,000명"}, {"웹사이트", "https://www.apple.com"}}));
  EXPECT_EQ(f->섹터, "Technology");
  EXPECT_EQ(f->산업, "Consumer Electronics");
  EXPECT_EQ(translations, 1);

  // Neither Naver nor a Yahoo client: nothing.
  core::set_yahoo_client(nullptr);
  EXPECT_FALSE(core::get_company_fundamentals(core::StockCode("ZZZQ")));
}

TEST_F(UsFundamentals, YahooComparisonsAndWarnings) {
  // The changes are laid over a full Yahoo record. An empty per_text or warning means the field
  // must be absent, which is not the same as an empty string.
  struct Case {
    ordered_json changes;
    std::optional<std::string> per_text;
    std::optional<std::string> warning = std::nullopt;
  };
  const std::string peg = "PEG(이익성장 대비 PER) ";
  const std::string peg_tail = " → 통상 1 미만 저평가, 2 초과 고평가로 봄 (";
  // The cases walk the edges. A PEG of 0.80 is low, exactly 2.00 is still fair, and 2.64 is high.
  // A forward PER of 0, null or "N/A" drops the forward part, and a trailing PEG of 0 or null
  // falls back to pegRatio. The last case turns cash flow negative: -1.2e9 / 1e9 reads $-1.20B.
  const Case cases[] = {
      {{{"forwardPE", 40.0}, {"trailingPegRatio", 0.8}},
       "현재 PER 37.9배 → 향후 예상 PER 40.0배 (이익 둔화 예상(포워드 PER이 더 높음)) / " + peg + "0.80" + peg_tail +
           "저평가권)"},
      {{{"forwardPE", 0}, {"trailingPegRatio", 2.0}}, peg + "2.00" + peg_tail + "적정 수준)"},
      {{{"forwardPE", nullptr}, {"trailingPegRatio", 0}}, peg + "2.64" + peg_tail + "고평가권)"},  // pegRatio
      {{{"forwardPE", "N/A"}, {"trailingPegRatio", nullptr}, {"pegRatio", 1.5}},
       peg + "1.50" + peg_tail + "적정 수준)"},
      {{{"forwardPE", nullptr}, {"trailingPegRatio", nullptr}, {"pegRatio", nullptr}}, std::nullopt},
      {{{"freeCashflow", -1.2e9}, {"trailingPegRatio", nullptr}, {"pegRatio", nullptr}, {"forwardPE", nullptr}},
       std::nullopt,
       "잉여현금흐름(FCF) 마이너스($-1.20B) — 영업으로 현금을 까먹는 상태"},
  };
  for (const Case& c : cases) {
    ordered_json info = yahoo_info();
    // Assigning null keeps the member in the record with a null value, so these cases cover a
    // figure that is present but empty, not one that was removed.
    for (const auto& [k, v] : c.changes.items()) info[k] = v;
    yahoo_with("ZZZQ", info);
    // Calls the Yahoo loader directly, so no Naver route is needed and the getter's choice of
    // source plays no part.
    auto f = core::_load_us_fundamentals_yahoo("ZZZQ");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->PER비교, c.per_text) << c.changes.dump();
    EXPECT_EQ(f->재무경고, c.warning) << c.changes.dump();
  }

  // Missing figures read "-" (or nothing), "N/A" counts as missing.
  translations = 0;
  // Covers three kinds of gap: a figure given as "N/A", an empty summary, and a 52-week low
  // without its high. The other members are simply not there.
  ordered_json sparse = {{"marketCap", "N/A"}, {"longBusinessSummary", ""}, {"fiftyTwoWeekLow", 10.0}};
  yahoo_with("ZZZQ", sparse);
  auto f = core::_load_us_fundamentals_yahoo("ZZZQ");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->시가총액, "-");
  EXPECT_EQ(f->EPS, "-");
  EXPECT_EQ(f->PER, "-");
  EXPECT_EQ(f->배당수익률, "-");
  EXPECT_FALSE(f->PER비교);
  EXPECT_FALSE(f->_52주범위);  // no high: no range
  EXPECT_FALSE(f->매출성장률);
  EXPECT_FALSE(f->태그라인);
  EXPECT_TRUE(f->메타.empty());
  // An empty summary is not sent to the translator. The counter was reset above because the
  // records in the loop had summaries to translate.
  EXPECT_EQ(translations, 0);
}

TEST_F(UsFundamentals, SummaryCutToTwoHundredCharacters) {
  // The lengths add up to put the cut inside the third sentence: 80 + 2 for ". " + 90 + 2 = 174,
  // which leaves 26 of the 100 characters of c.
  const std::string a = repeat("가", 80), b = repeat("나", 90), c = repeat("다", 100);
  struct Case {
    std::string summary, tagline;
  };
  // Line-break tags end a sentence, so a full stop is put in where none stands. The stop added
  // after a cut is not counted in the limit, which makes the first tagline 201 characters long. In
  // the second case 199 characters and their own stop make exactly 200.
  const Case cases[] = {
      // Several long sentences: 200 characters, then a full stop.
      {a + ". " + b + "<br/>" + c + ".", a + ". " + b + ". " + repeat("다", 26) + "."},
      // The 200th character is a full stop: nothing is added.
      {repeat("가", 199) + ". 이어지는 문장.", repeat("가", 199) + "."},
      // Line-break tags of every spelling; a sentence that ends in "." gets no second one.
      {"첫 문장이다.<br>둘째 문장<BR />셋째. 넷째   ", "첫 문장이다. 둘째 문장. 셋째. 넷째."},
      {" <br> ", ""},
  };
  for (const Case& k : cases) {
    // The ticker is the same on each pass, so a cached record from the pass before would hide the
    // new summary.
    core::detail::clear_company_caches();
    naver_knows_aapl(k.summary);
    auto f = core::_load_us_fundamentals_naver("AAPL");
    ASSERT_TRUE(f);
    // A summary that is empty after cleaning leaves the field absent instead of storing an empty
    // string.
    if (k.tagline.empty())
      EXPECT_FALSE(f->태그라인);
    else
      EXPECT_EQ(f->태그라인, k.tagline);
  }
}

// Registers its own routes because the fixture's helper would make the annual and consensus
// replies succeed.
TEST_F(UsFundamentals, NaverPiecesThatFail) {
  // Annual rows and consensus fail: the record stands with "-" figures.
  json_at("/naver_ac/ac", kAc);
  json_at("/naver_stock_api/stock/AAPL.O/overview", overview("").dump());
  // Status 200 with an HTML body: the request succeeds and the failure comes from parsing. The
  // consensus below fails the other way round, with valid JSON under a 503.
  json_at("/naver_stock_api/stock/AAPL.O/finance/annual", "<html>점검 중</html>", 200);
  json_at("/naver_stock_api/stock/AAPL.O/integration", "{}", 503);
  auto f = core::_load_us_fundamentals_naver("AAPL");
  ASSERT_TRUE(f);
  // With no annual column there is no period to name, so the label falls back to "최근".
  EXPECT_EQ(f->기준, "연간 실적 기준(최근)");
  EXPECT_EQ(f->매출액, "-");
  EXPECT_EQ(f->영업이익률, "-");
  EXPECT_EQ(f->PER, "-");
  EXPECT_FALSE(f->PER비교);
  EXPECT_FALSE(f->매출성장률);
  EXPECT_FALSE(f->태그라인);
}

TEST_F(UsFundamentals, OverviewFailuresGiveNothingWithTheirReason) {
  json_at("/naver_ac/ac", kAc);
  json overview_no_name = overview("x");
  overview_no_name["companyName"] = "";
  json overview_bad_type = overview("x");
  overview_bad_type["summary"] = json::object({{"text", "x"}});
  json overview_krw_missing = overview("x");
  // Replacing the whole block removes the won value. What remains is a JSON number instead of
  // text, and it must be shown in dollars: 2.5e12 / 1e9 = $2,500.00B.
  overview_krw_missing["stockItemListedInfo"] = {{"marketValueFull", 2.5e12}};

  // Separates two ways of having no record. With a reason the loader must throw a message
  // containing it; without one it must return empty and throw nothing.
  struct Case {
    const char* name;
    std::string body;
    int status;
    bool record;
    const char* reason;  // nullptr: the source says nothing rather than failing
  };
  const Case cases[] = {
      {"5xx", "{}", 503, false, "503"},
      {"garbage", "<html><body>점검</body></html>", 200, false, "응답의 형식이 올바르지 않습니다 (naver_stock_api)"},
      {"empty", "{}", 200, false, nullptr},
      {"null", "null", 200, false, nullptr},
      {"no company name", overview_no_name.dump(), 200, false, nullptr},
      {"unexpected member type", overview_bad_type.dump(), 200, false, "예상하지 못한 값의 형식: summary"},
      {"dollar market value", overview_krw_missing.dump(), 200, true, nullptr},
  };
  for (const Case& c : cases) {
    testsupport::LoopbackServer s;
    s.server().Get("/naver_ac/ac",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content(kAc, "application/json"); });
    // c is captured by reference, which holds because the cases array outlives the server made in
    // the loop body.
    s.server().Get("/naver_stock_api/stock/AAPL.O/overview", [&c](const httplib::Request&, httplib::Response& r) {
      r.status = c.status;
      r.set_content(c.body, "application/json");
    });
    s.start();
    sources::point_all_at(s.base());
    // The earlier pass asked for the same ticker, so its cached answers have to go before this
    // server is asked.
    core::detail::clear_company_caches();
    std::optional<core::Fundamentals> f;
    std::string failure;
    try {
      f = core::_load_us_fundamentals_naver("AAPL");
    } catch (const std::runtime_error& e) {
      // Keeps the message for the checks below. An empty string then stands for "did not throw".
      failure = e.what();
    }
    EXPECT_EQ(f.has_value(), c.record) << c.name;
    if (c.reason)
      EXPECT_NE(failure.find(c.reason), std::string::npos) << c.name << ": " << failure;
    else
      EXPECT_EQ(failure, "") << c.name;
    if (f && c.record) {
      EXPECT_EQ(f->시가총액, "$2,500.00B") << c.name;
    }
    // The screens' getter goes on without the record either way.
    core::detail::clear_company_caches();
    // The caches were emptied again just before, so the getter meets the failure itself instead of
    // reusing the loader's answer. There is no Yahoo client to fall back on, so it has a record
    // exactly when Naver gives one.
    EXPECT_EQ(core::get_company_fundamentals(core::StockCode("AAPL")).has_value(), c.record) << c.name;
  }
}

TEST_F(UsFundamentals, StalledNaverGivesUpWithinItsTimeout) {
  // Shortens the Naver time-out to 0.4 seconds. The bound of 2 seconds below leaves room for more
  // than one such wait and for a slow machine.
  core::detail::set_naver_timeout_for_tests(0.4);
  json_at("/naver_ac/ac", kAc);
  server.server().Get("/naver_stock_api/stock/AAPL.O/overview",
                      [this](const httplib::Request&, httplib::Response&) { server.stall(); });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(core::get_company_fundamentals(core::StockCode("AAPL")));  // no Yahoo client either
  EXPECT_LT(seconds_since(t0), 2.0);
}

// Counts requests to tell a cached answer from a fresh one. The tickers are asked in a fixed
// order, and the totals below depend on it.
TEST_F(UsFundamentals, SymbolResolutionIsCachedFailuresIncluded) {
  std::atomic<int> calls{0};
  std::atomic<int> status{500};
  server.server().Get("/naver_ac/ac", [&](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    EXPECT_EQ(req.get_param_value("target"), "stock,index,marketindicator");
    EXPECT_EQ(req.get_header_value("User-Agent"), "Mozilla/5.0");
    // The 500 reply still carries a valid body for AAPL. Getting the bare ticker back therefore
    // shows that the status is checked before the body is used.
    res.status = status;
    const std::string q = req.get_param_value("q");
    if (q == "aapl" || q == "AAPL")
      res.set_content(kAc, "application/json");
    else if (q == "EMPTYRC")
      res.set_content(R"({"items":[{"code":"EMPTYRC","nationCode":"USA","reutersCode":""}]})", "application/json");
    else
      res.set_content(R"({"items":[{"code":"BRKB","nationCode":"USA","reutersCode":"BRKb"}]})", "application/json");
  });
  EXPECT_EQ(core::_resolve_naver_reuters_code("AAPL"), "AAPL");  // 500: the ticker itself
  status = 200;
  EXPECT_EQ(core::_resolve_naver_reuters_code("AAPL"), "AAPL");  // cached failure
  EXPECT_EQ(calls, 1);
  // The lower-case spelling has a cache entry of its own, so the failure stored for "AAPL" does
  // not answer it and a second request goes out.
  EXPECT_EQ(core::_resolve_naver_reuters_code("aapl"), "AAPL.O");  // code compared ignoring case, KOR skipped
  // A matching item with an empty symbol counts as no match, and the ticker is returned.
  EXPECT_EQ(core::_resolve_naver_reuters_code("EMPTYRC"), "EMPTYRC");
  EXPECT_EQ(core::_resolve_naver_reuters_code("BRK.B"), "BRK.B");  // no item with that code
  EXPECT_EQ(core::_resolve_naver_reuters_code("aapl"), "AAPL.O");
  // One request each for AAPL, aapl, EMPTYRC and BRK.B. The repeated AAPL and aapl came from the
  // cache.
  EXPECT_EQ(calls, 4);
}

TEST(NaverNumbers, Parse) {
  struct Case {
    json in;
    std::optional<double> out;
  };
  // Separators and surrounding blanks are accepted, and JSON numbers pass through. Hexadecimal
  // text and "nan" are refused although the C library's strtod would read both, and a boolean is
  // not treated as 1.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"N/A", std::nullopt},
      {"1,234", 1234.0},
      {"-2,343", -2343.0},
      {" 37.73 ", 37.73},
      {42, 42.0},
      {1.5, 1.5},
      {"12%", std::nullopt},
      {"0x10", std::nullopt},
      {"nan", std::nullopt},
      {true, std::nullopt},
      {json::array(), std::nullopt},
      {"6,006,687.60", 6006687.6},
  };
  for (const Case& c : cases) EXPECT_EQ(core::_naver_num(c.in), c.out) << c.in.dump();
}

TEST(NaverAnnual, LatestColumnOfEachRow) {
  auto rows = json::parse(kAnnual)["rowList"];
  // Adds an empty title, a missing title and an entry that is not an object. The parser has to
  // skip them without failing on the good rows.
  rows.push_back({{"title", ""}, {"columns", {{"2025.12.31", {{"value", "1"}}}}}});
  rows.push_back({{"columns", {{"2025.12.31", {{"value", "1"}}}}}});
  rows.push_back("not a row");
  auto t = core::_parse_naver_finance_annual(rows);
  EXPECT_EQ(t.size(), 7u);  // EBITDA (no columns) and the untitled rows are left out
  // The period keys are written year first with fixed widths, so their text order is also their
  // date order.
  EXPECT_EQ(t["매출액"].period, "2025.12.31");
  EXPECT_EQ(t["매출액"].value, 416161.0);
  EXPECT_EQ(t["매출액"].krw, 6006687.6);
  EXPECT_EQ(t["PER"].value, 37.73);
  // PER has a null won value and PBR has none at all. Both must come out as absent, not as zero.
  EXPECT_FALSE(t["PER"].krw);
  EXPECT_FALSE(t["PBR"].krw);
  // An object where a list of rows is expected gives an empty table, not an exception.
  EXPECT_TRUE(core::_parse_naver_finance_annual(json::object()).empty());
}

}  // namespace
