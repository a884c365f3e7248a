// The screening universe: theme file, Korean top lists with the cache file, US lists, the merge.
#include "screening/universe.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "engine/price_data.h"
#include "market_data/live_source.h"
#include "platform/atomic_file.h"
#include "platform/sources.h"
#include "tests/screening/fixtures.h"
#include "tests/support/loopback_server.h"

namespace {

using namespace screening_test;
using screener::CodeNames;
using screener::UniverseEntry;
using ojson = nlohmann::ordered_json;

// Byte order mark of a UTF-8 file. A reader that kept these three bytes would see them glued to
// the first column name, so a header starting with 테마 would no longer match by name.
const std::string BOM = "\xEF\xBB\xBF";

// Copies one market's code-to-name list out of the cache object in stored order. ordered_json
// keeps insertion order, so front() and back() of the result are the highest and lowest ranked
// entries. A missing market and an empty one both come back as an empty list.
CodeNames cache_member(const ojson& all, const std::string& market) {
  CodeNames out;
  // The const operator[] of the JSON library must not be called with a key that is absent, so
  // presence is tested first.
  if (!all.contains(market)) return out;
  for (auto it = all[market].begin(); it != all[market].end(); ++it) out.emplace_back(it.key(), it.value());
  return out;
}

// ---- the theme file -----------------------------------------------------------------------------

TEST_F(ScreeningTest, ThemeFileColumnsByNameInAnyOrderWithOrWithoutBom) {
  // Six rows that must come out as four stocks: 005930 appears twice, once with a trailing and
  // once with a leading space, and one row has no code. Both forms have to be trimmed to the same
  // key for the two themes to merge.
  const std::string body =
      "반도체,005930 ,삼성전자\n"
      "인공지능(AI), 005930,삼성전자우선\n"  // a later row's name is ignored
      "반도체,,이름만\n"                     // no code: skipped
      "가상자산,COIN,Coinbase\n"
      ",000660,SK하이닉스\n"  // an empty theme is a theme
      "반도체,AAPL\n";        // short row: the name reads as empty
  struct Case {
    const char* what;
    std::string text;
  };
  // The same rows with the columns in another order and a column the reader ignores.
  std::string reordered = "종목명,비고,종목코드,테마\n";
  // Same six rows as body, in the same order and with the same stray spaces, since one set of
  // expectations serves both layouts. A row edited here has to be edited in body too. The last row
  // spells out its empty name because that column now comes first and cannot be cut off.
  for (const char* line : {"삼성전자,x,005930 ,반도체", "삼성전자우선,,005930,인공지능(AI)", "이름만,,,반도체",
                           "Coinbase,,COIN,가상자산", "SK하이닉스,,000660,", ",,AAPL,반도체"})
    reordered += std::string(line) + "\n";
  const std::vector<Case> cases = {
      {"plain", "테마,종목코드,종목명\n" + body},
      {"BOM", BOM + "테마,종목코드,종목명\n" + body},
      {"reordered with BOM", BOM + reordered},
  };
  for (const auto& c : cases) {
    write_theme_file(c.text);
    const auto m = screener::_load_seed_stocks();
    ASSERT_EQ(m.size(), 4u) << c.what;
    std::vector<std::string> codes;
    for (const auto& [code, s] : m) codes.push_back(code);
    // Codes keep the order of their first row in the file, not sorted order: COIN stands before
    // 000660.
    EXPECT_EQ(codes, (std::vector<std::string>{"005930", "COIN", "000660", "AAPL"})) << c.what;
    EXPECT_EQ(m.find("005930")->name, "삼성전자") << c.what;
    EXPECT_EQ(m.find("005930")->themes, (std::set<std::string>{"반도체", "인공지능(AI)"})) << c.what;
    EXPECT_EQ(m.find("000660")->themes, (std::set<std::string>{""})) << c.what;
    EXPECT_EQ(m.find("AAPL")->name, "") << c.what;
  }
}

TEST_F(ScreeningTest, ThemeFileMissingIsEmptyAndUnreadableThrows) {
  EXPECT_TRUE(screener::_load_seed_stocks().empty());
  write_theme_file("테마,종목코드,종목명\n\xB9\xDD,005930,x\n");  // EUC-KR bytes, not UTF-8
  // A missing file means no theme stocks, but a file that cannot be decoded is an error. It also
  // passes through get_theme_universe, unlike a failed listing, which only drops the lists that
  // depend on it.
  EXPECT_THROW(screener::_load_seed_stocks(), std::runtime_error);
  EXPECT_THROW(screener::get_theme_universe(), std::runtime_error);
}

TEST_F(ScreeningTest, KoreanCodesAreExactlySixDigits) {
  write_theme_file(
      "테마,종목코드,종목명\nA,AAPL,Apple\nA,005930,삼성전자\nA,5930,앞자리0없음\nA,0126Z0,문자코드\nA,000660,SK\n");
  auto names = [](const screener::ThemeStockMap& m) {
    std::vector<std::string> v;
    for (const auto& [code, s] : m) v.push_back(code);
    return v;
  };
  // The two functions split the file between them: a code of exactly six digits is Korean and
  // every other code here goes to the US side. That includes 5930, which lost its leading zeros,
  // and 0126Z0, which has six characters but also a letter.
  EXPECT_EQ(names(screener::_get_krx_theme_matches()), (std::vector<std::string>{"005930", "000660"}));
  EXPECT_EQ(names(screener::_get_us_theme_matches()), (std::vector<std::string>{"AAPL", "5930", "0126Z0"}));
}

// ---- Korean top lists ---------------------------------------------------------------------------

TEST_F(ScreeningTest, TopListFiltersAndRanksByMarketCap) {
  // Each row tests one rule, and the caps are chosen so that a row wrongly kept would show up in a
  // distinct place. For example, 0126Z0 at 990 would come second, right after the 1000 written as
  // 1e3.
  fake->listings["KRX"] = krx_table({
      {"000001", "작은회사", "KOSDAQ", "100"},
      {"000002", "샘플스팩1호", "KOSDAQ", "900"},
      {"000003", "신한 인버스 WTI원유 선물 ETN", "KOSDAQ", "800"},
      {"000004", "제이알글로벌리츠", "KOSDAQ", "700"},
      {"000005", "미래에셋증권2우B", "KOSDAQ", "600"},
      {"000006", "어떤회사우선주", "KOSDAQ", "500"},
      {"000007", "현대차우", "KOSDAQ", "400"},  // a plain trailing 우 is not caught
      {"0126Z0", "문자코드", "KOSDAQ", "990"},  // not six digits
      {"000008", "코스피회사", "KOSPI", "5000"},
      {"000009", "코넥스회사", "KONEX", "5000"},
      {"000010", "", "KOSDAQ", "300"},  // no name: kept
      {"000011", "시총없음", "KOSDAQ", ""},
      {"000012", "큰회사", "KOSDAQ", "1e3"},
      {"000013", "etn소문자", "KOSDAQ", "200"},  // the words are matched case-sensitively
  });
  const CodeNames got = screener::_get_top_marketcap_by_market("KOSDAQ", 10);
  // Caps in this order are 1000, 400, 300, 200, 100 and empty. The text has to be compared as a
  // number, because as a string 1e3 would sort below 400, and a missing cap ranks last instead of
  // dropping the stock.
  const CodeNames want = {{"000012", "큰회사"},    {"000007", "현대차우"}, {"000010", ""},
                          {"000013", "etn소문자"}, {"000001", "작은회사"}, {"000011", "시총없음"}};
  EXPECT_EQ(got, want);
  // The limit counts stocks left after filtering. Cutting the raw ranking to two first would pick
  // 000012 and 0126Z0 and then return just one.
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSDAQ", 2), CodeNames(want.begin(), want.begin() + 2));
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSPI", 5), (CodeNames{{"000008", "코스피회사"}}));
}

TEST_F(ScreeningTest, TopListSavesFiveHundredOrAsManyAsAsked) {
  std::vector<KrxRow> rows;
  // Caps fall by one per row, so rank equals i and the code at rank i is 100000 + i. This lets the
  // checks below name the first and last saved codes directly.
  for (int i = 0; i < 700; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%06d", 100000 + i);
    rows.push_back({code, "코스피" + std::to_string(i), "KOSPI", std::to_string(1000000 - i)});
  }
  // Codes 200010 to 200039, all with six digits so that none is filtered out. Thirty is fewer than
  // the 500 that a save aims for.
  for (int i = 0; i < 30; ++i) rows.push_back({"2000" + std::to_string(10 + i), "코스닥", "KOSDAQ", "5"});
  fake->listings["KRX"] = krx_table(rows);

  // KOSDAQ is asked first so that its list is already in the cache when the KOSPI saves follow.
  // Those saves must merge into the file, not replace it.
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSDAQ", 5).size(), 5u);
  auto small = screener::_get_top_marketcap_by_market("KOSPI", 5);
  ASSERT_EQ(small.size(), 5u);
  EXPECT_EQ(small[0].first, "100000");
  auto cache = screener::_load_marketcap_cache_all();
  CodeNames kospi = cache_member(cache, "KOSPI");
  // Five were asked for, yet 500 are saved, codes 100000 to 100499, so a small request does not
  // leave a cache too short for a later, larger one.
  ASSERT_EQ(kospi.size(), 500u);
  EXPECT_EQ(kospi.front().first, "100000");
  EXPECT_EQ(kospi.back().first, "100499");
  EXPECT_EQ(cache_member(cache, "KOSDAQ").size(), 30u);  // as many as the market has

  // Above 500 the request itself sets the saved length: 600 asked, 600 saved.
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSPI", 600).size(), 600u);
  cache = screener::_load_marketcap_cache_all();
  EXPECT_EQ(cache_member(cache, "KOSPI").size(), 600u);
  EXPECT_EQ(cache_member(cache, "KOSDAQ").size(), 30u);  // the other market's list stays
}

TEST_F(ScreeningTest, CacheOnlyFallbackHoweverOld) {
  fake->listing_errors["KRX"] = "KRX 상장 목록(2026-01-01)을 가져오지 못했습니다: 연결 실패";
  // The old _updated value is the point: the fallback does not reject a list by age. Three stocks
  // are stored so that a request for two shows the cached list being cut to the limit as well.
  const std::string week_old = R"({"KOSPI":{"005930":"삼성전자","000660":"SK하이닉스","005380":"현대차"},)"
                               R"("_updated":"2020-01-01T09:00:00.000000"})";
  testsupport::write_file(dir / "_krx_시가총액_캐시.json", week_old);
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSPI", 2),
            (CodeNames{{"005930", "삼성전자"}, {"000660", "SK하이닉스"}}));
  EXPECT_EQ(testsupport::read_file(dir / "_krx_시가총액_캐시.json"), week_old);  // not rewritten
  // KOSDAQ has no list in the cache: the listing's error comes through.
  try {
    screener::_get_top_marketcap_by_market("KOSDAQ", 2);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    // The exact text is compared because the listing's own message has to reach the caller, not a
    // message about the cache.
    EXPECT_STREQ(e.what(), "KRX 상장 목록(2026-01-01)을 가져오지 못했습니다: 연결 실패");
  }
  // An empty member counts as no list.
  testsupport::write_file(dir / "_krx_시가총액_캐시.json", R"({"KOSPI":{}})");
  EXPECT_THROW(screener::_get_top_marketcap_by_market("KOSPI", 2), market_data::Error);

  // The universe takes the cached list under the KOSPI label.
  testsupport::write_file(dir / "_krx_시가총액_캐시.json", week_old);
  // Empty US listings add no entries and KOSDAQ has neither listing nor cache, so the three cached
  // KOSPI stocks are all that can appear.
  fake->listings["NASDAQ"] = us_table({});
  fake->listings["NYSE"] = us_table({});
  fake->listings["S&P500"] = us_table({});
  const auto u = screener::get_theme_universe();
  EXPECT_EQ(u.size(), 3u);
  for (const auto& e : u) EXPECT_EQ(e.theme, "코스피 시총상위200");
}

TEST_F(ScreeningTest, ListingWithoutTheMarketKeepsTheCache) {
  fake->listings["KRX"] = krx_table({{"000001", "코넥스", "KONEX", "5"}});
  testsupport::write_file(dir / "_krx_시가총액_캐시.json", R"({"KOSPI":{"005930":"삼성전자"}})");
  // The listing loads without error but holds no KOSPI row. That is handled like a failed listing:
  // the cached list is returned, and it is not overwritten with an empty one.
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSPI", 5), (CodeNames{{"005930", "삼성전자"}}));
  EXPECT_EQ(cache_member(screener::_load_marketcap_cache_all(), "KOSPI").size(), 1u);
}

TEST_F(ScreeningTest, NoCacheAndNoListing) {
  fake->listing_errors["KRX"] = "KRX 상장 목록을 가져오지 못했습니다";
  write_theme_file("테마,종목코드,종목명\n반도체,005930,삼성전자\n");
  fake->listings["NASDAQ"] = us_table({{"AAPL", "Apple"}});
  fake->listings["NYSE"] = us_table({{"JPM", "JPMorgan"}});
  fake->listings["S&P500"] = us_table({{"AAPL", "Apple Inc."}, {"JPM", "JPMorgan Chase"}});

  const auto lists = screener::get_top_lists(50);
  std::vector<std::string> keys, error_keys;
  for (const auto& [k, v] : lists.results) keys.push_back(k);
  for (const auto& [k, v] : lists.errors) {
    error_keys.push_back(k);
    EXPECT_EQ(v, "KRX 상장 목록을 가져오지 못했습니다");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"S&P500", "나스닥"}));
  // 코스피 before 코스닥 is not byte order, so the errors keep the order in which the lists are asked
  // for. A sorted map in their place would break this check.
  EXPECT_EQ(error_keys, (std::vector<std::string>{"코스피", "코스닥"}));

  // AAPL is in both US lists but appears once, under 나스닥. The names come from the exchange
  // listings, JPMorgan and not JPMorgan Chase from the S&P500 table. 005930 survives the KRX
  // failure because the theme file supplies it.
  const std::vector<UniverseEntry> want = {
      {"JPM", "JPMorgan", "S&P500 시총상위500"},
      {"AAPL", "Apple", "나스닥 시총상위200"},
      {"005930", "삼성전자", "반도체"},
  };
  EXPECT_EQ(screener::get_theme_universe(), want);
  // A failed listing must not create a cache file, which would hold nothing to fall back on.
  EXPECT_FALSE(std::filesystem::exists(dir / "_krx_시가총액_캐시.json"));
}

// ---- the live KRX listing files -----------------------------------------------------------------

TEST_F(ScreeningTest, LookBackToTwoDaysAgoRefreshesTheCache) {
  const core::Date today = core::today_local();
  const std::string present = core::iso_date(today - std::chrono::days{2});
  testsupport::LoopbackServer server;
  // The handler runs on a thread of the server while the test thread reads the dates, so both
  // sides take this lock.
  std::mutex mu;
  std::vector<std::string> asked;
  server.server().Get(R"(/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/(.+)\.csv)",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        const std::string date = req.matches[1];
                        {
                          std::lock_guard lock(mu);
                          asked.push_back(date);
                        }
                        // Today's and yesterday's files answer 404, which makes the reader step
                        // back one day at a time until the third request succeeds.
                        if (date != present) {
                          res.status = 404;
                          res.set_content("404: Not Found", "text/plain");
                          return;
                        }
                        res.set_content(
                            BOM +
                                ",Code,ISU_CD,Name,Market,Dept,Close,Marcap,Stocks,MarketId\n"
                                "0,005930,KR7005930003,삼성전자,KOSPI,,199400,1180375801646800,5919637922,STK\n"
                                "1,000660,KR7000660001,SK하이닉스,KOSPI,,180000,131000000000000,728002365,STK\n"
                                "2,086520,KR7086520004,에코프로,KOSDAQ GLOBAL,,150900,20488621336800,135776152,KSQ\n",
                            "text/plain; charset=utf-8");
                      });
  server.start();
  sources::set("krx_cache", server.base());
  // Replaces the fixture's fake reader, so this test covers the real download and CSV parsing
  // against the loopback server.
  market_data::set_reader(market_data::make_live_reader());

  testsupport::write_file(dir / "_krx_시가총액_캐시.json",
                          R"({"KOSPI":{"111111":"옛회사"},"KOSDAQ":{"222222":"옛코스닥"},)"
                          R"("_updated":"2020-01-01T09:00:00.000000"})");
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSPI", 5),
            (CodeNames{{"005930", "삼성전자"}, {"000660", "SK하이닉스"}}));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(asked,
              (std::vector<std::string>{core::iso_date(today), core::iso_date(today - std::chrono::days{1}), present}));
  }
  const auto cache = screener::_load_marketcap_cache_all();
  EXPECT_EQ(cache_member(cache, "KOSPI"), (CodeNames{{"005930", "삼성전자"}, {"000660", "SK하이닉스"}}));
  // The downloaded file also has a KOSDAQ stock, but only the market that was asked for is
  // refreshed. The old KOSDAQ list stays until the call below asks for it.
  EXPECT_EQ(cache_member(cache, "KOSDAQ"), (CodeNames{{"222222", "옛코스닥"}}));
  EXPECT_NE(cache["_updated"], "2020-01-01T09:00:00.000000");
  // KOSDAQ GLOBAL counts as KOSDAQ.
  EXPECT_EQ(screener::_get_top_marketcap_by_market("KOSDAQ", 5), (CodeNames{{"086520", "에코프로"}}));
}

// ---- US lists -------------------------------------------------------------------------------------

TEST_F(ScreeningTest, Sp500InterleavesNasdaqAndNyse) {
  fake->listings["S&P500"] = us_table({{"X", ""}, {"A", ""}, {"Y", ""}, {"B", ""}, {"Z", ""}});
  fake->listings["NASDAQ"] = us_table({{"A", "A Inc"}, {"N", "not a member"}, {"B", "B Inc"}});
  fake->listings["NYSE"] = us_table({{"X", "X Corp"}, {"A", "A again"}, {"Y", "Y Corp"}, {"Z", "Z Corp"}});
  // Picks alternate between the exchanges, NASDAQ first, and take only S&P500 members: A, then X,
  // then B after skipping N. Rank comes from the exchange listings, so X is not first although it
  // leads the S&P500 table.
  EXPECT_EQ(screener::get_top_sp500(3), (CodeNames{{"A", "A Inc"}, {"X", "X Corp"}, {"B", "B Inc"}}));
  // NASDAQ used up, NYSE goes on alone; a ticker already taken is skipped.
  EXPECT_EQ(screener::get_top_sp500(10),
            (CodeNames{{"A", "A Inc"}, {"X", "X Corp"}, {"B", "B Inc"}, {"Y", "Y Corp"}, {"Z", "Z Corp"}}));
  EXPECT_TRUE(screener::get_top_sp500(0).empty());
  // The NASDAQ list is the listing's first rows, unfiltered.
  EXPECT_EQ(screener::_get_top_nasdaq(2), (CodeNames{{"A", "A Inc"}, {"N", "not a member"}}));
}

// ---- the merge ----------------------------------------------------------------------------------

TEST_F(ScreeningTest, UniverseOrderAndThemeFileStocksKeepTheirThemes) {
  write_theme_file(BOM +
                   "테마,종목코드,종목명\n"
                   "인공지능(AI),005930,삼성전자(파일)\n"
                   "반도체,005930,삼성전자(파일)\n"
                   "반도체,NVDA,엔비디아\n");
  fake->listings["KRX"] = krx_table({
      {"005930", "삼성전자", "KOSPI", "900"},
      {"005380", "현대차", "KOSPI", "800"},
      {"000660", "SK하이닉스", "KOSPI", "700"},
      {"247540", "에코프로비엠", "KOSDAQ", "100"},
  });
  fake->listings["NASDAQ"] = us_table({{"NVDA", "NVIDIA"}, {"AAPL", "Apple"}});
  fake->listings["NYSE"] = us_table({{"JPM", "JPMorgan"}, {"BRK-B", "Berkshire"}});
  fake->listings["S&P500"] = us_table({{"AAPL", ""}, {"BRK-B", ""}, {"JPM", ""}, {"NVDA", ""}});
  // Themes are in byte order, with S&P500 ahead of the Korean names. Stocks of the theme file keep
  // the file's name and themes only, so 005930 gets no 코스피 entry despite the highest cap and NVDA
  // gets no US one. A stock with two file themes gives two entries.
  const std::vector<UniverseEntry> want = {
      {"BRK-B", "Berkshire", "S&P500 시총상위500"},  // by code within a theme, not by rank
      {"JPM", "JPMorgan", "S&P500 시총상위500"},      {"AAPL", "Apple", "나스닥 시총상위200"},
      {"005930", "삼성전자(파일)", "반도체"},         {"NVDA", "엔비디아", "반도체"},
      {"005930", "삼성전자(파일)", "인공지능(AI)"},   {"247540", "에코프로비엠", "코스닥 시총상위200"},
      {"000660", "SK하이닉스", "코스피 시총상위200"}, {"005380", "현대차", "코스피 시총상위200"},
  };
  EXPECT_EQ(screener::get_theme_universe(), want);
  // One download of each listing per build, whoever asks for it; the next build asks again.
  using Asked = std::map<std::string, int>;
  // KRX serves both Korean markets and NASDAQ serves both US lists, so a count of 1 shows that the
  // lists of one build share the download.
  EXPECT_EQ(fake->listings_asked, (Asked{{"KRX", 1}, {"NASDAQ", 1}, {"NYSE", 1}, {"S&P500", 1}}));
  // AAPL stays in the S&P500 table but is now on neither exchange listing. Since members are
  // picked by walking those listings, it must vanish from both US lists.
  fake->listings["NASDAQ"] = us_table({{"NVDA", "NVIDIA"}});
  const auto again = screener::get_theme_universe();
  EXPECT_EQ(fake->listings_asked, (Asked{{"KRX", 2}, {"NASDAQ", 2}, {"NYSE", 2}, {"S&P500", 2}}));
  // The new listing counts: AAPL left NASDAQ's list.
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const UniverseEntry& e) { return e.code == "AAPL"; }), 0);
  // Outside a build nothing is kept.
  screener::_get_top_nasdaq(1);
  screener::_get_top_nasdaq(1);
  // Two builds made two requests, and each of the two direct calls adds one more.
  EXPECT_EQ(fake->listings_asked["NASDAQ"], 4);
}

TEST_F(ScreeningTest, AFailedListingFailsEveryListThatNeedsIt) {
  fake->listings["KRX"] = krx_table({{"005930", "삼성전자", "KOSPI", "900"}});
  fake->listing_errors["NASDAQ"] = "나스닥 목록 오류";
  fake->listings["NYSE"] = us_table({{"JPM", "JPMorgan"}});
  fake->listings["S&P500"] = us_table({{"JPM", ""}});
  const auto u = screener::get_theme_universe();
  // NASDAQ's failure takes the NASDAQ list and the S&P 500 list (which reads it too) out.
  EXPECT_EQ(u, (std::vector<UniverseEntry>{{"005930", "삼성전자", "코스피 시총상위200"}}));
  // Two lists need NASDAQ but it is asked for once, so within a build the failure is shared just
  // like a successful download.
  EXPECT_EQ(fake->listings_asked["NASDAQ"], 1);
}

// ---- the cache file -----------------------------------------------------------------------------

TEST_F(ScreeningTest, CacheFileFormatAndBadFiles) {
  const auto path = dir / "_krx_시가총액_캐시.json";
  EXPECT_EQ(screener::_load_marketcap_cache_all(), ojson::object());
  // Empty, not JSON, valid JSON that is not an object, and cut off in the middle: each reads as an
  // empty cache instead of throwing.
  for (const char* bad : {"", "not json", "[1,2]", "{\"KOSPI\":"}) {
    testsupport::write_file(path, bad);
    EXPECT_EQ(screener::_load_marketcap_cache_all(), ojson::object()) << bad;
  }
  // The truncated text of the last round is still on disk, so this also shows that a save replaces
  // an unreadable file.
  screener::_save_marketcap_cache("KOSPI", {{"005930", "삼성전자"}, {"000660", "SK하이닉스"}});
  const std::string text = testsupport::read_file(path);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"005930\":\"삼성전자\",\"000660\":\"SK하이닉스\""), std::string::npos) << text;
  const auto all = screener::_load_marketcap_cache_all();
  // YYYY-MM-DDTHH:MM:SS.ffffff
  const std::string updated = all["_updated"].get<std::string>();
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddddd";
  // Stops here on a wrong length, since the loop below indexes updated by the length of shape, 26
  // characters.
  ASSERT_EQ(updated.size(), shape.size()) << updated;
  for (size_t k = 0; k < shape.size(); ++k)
    EXPECT_TRUE(shape[k] == 'd' ? std::isdigit(static_cast<unsigned char>(updated[k])) != 0 : updated[k] == shape[k])
        << updated;
  // A folder that cannot be written: the save is silently given up.
  storage::set_base_dir_for_tests(dir / "no such folder");
  // There is nothing to compare afterwards: the check is that no exception leaves the call, as one
  // would fail the test.
  screener::_save_marketcap_cache("KOSPI", {{"005930", "삼성전자"}});
}

// A save reads the file, changes one market and writes everything back. Two unserialized saves
// could both read the old content, and the later write would then drop the other's market. The
// test counts such losses, and a watcher thread looks for half-written files at the same time.
TEST_F(ScreeningTest, ConcurrentSavesKeepBothMarketsAndNeverLeaveAPartialFile) {
  const auto path = dir / "_krx_시가총액_캐시.json";
  CodeNames big;
  for (int i = 0; i < 500; ++i) big.emplace_back(std::to_string(100000 + i), "종목이름" + std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::thread watcher([&] {
    while (!done) {
      // An empty result means the file could not be read, as between rounds when it has been
      // removed. That is not counted as partial; only text that was read and does not parse is.
      auto text = atomic_file::read(path);
      if (text && ojson::parse(*text, nullptr, false).is_discarded()) ++partial;
#ifdef _WIN32
      // Windows cannot replace a file while it is open: a reader that never lets go would
      // starve the writers, which no reader in the program does.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    }
  });
  constexpr int ROUNDS = 40;
  int lost = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    // On Windows the watcher's read can hold the file for a moment; removing waits it out.
    std::error_code ec;
    // remove returns false both when the file is absent and when removal fails, and only a failure
    // sets ec. The loop therefore ends at once if there is no file, and otherwise retries for
    // about a second, 200 times 5 ms.
    for (int tries = 0; !std::filesystem::remove(path, ec) && ec && tries < 200; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Each round has to start without a file, because one left from the round before would already
    // hold both markets and hide a lost save. EXPECT is used, as an ASSERT would return while
    // watcher is still joinable, and its destructor would end the program.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Holds both threads until each has arrived, so that the saves overlap instead of running one
    // after the other.
    testsupport::StartGate start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      screener::_save_marketcap_cache("KOSPI", big);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      screener::_save_marketcap_cache("KOSDAQ", big);
    });
    a.join();
    b.join();
    const auto all = screener::_load_marketcap_cache_all();
    if (!all.contains("KOSPI") || !all.contains("KOSDAQ")) ++lost;
  }
  // Set only after the last round, so the watcher covers every save. It must be joined before
  // partial is checked and before the locals it captured by reference go away.
  done = true;
  watcher.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(partial, 0);
}

}  // namespace
