// Listings of the live reader against loopback stand-ins: the KRX daily listing files, Naver's
// Korean ETF list, the US exchange rankings and the S&P 500 member table.
#include <atomic>

#include "platform/encoding.h"
#include "tests/market_data/live_fixture.h"

namespace {

using livetest::error_text;
using livetest::LiveFixture;

// Reads one column by header name, as the cell texts in row order. ADD_FAILURE does not stop the
// test, so a missing header returns an empty vector and the comparison made with it fails as well.
std::vector<std::string> col(const market_data::Table& t, const std::string& name) {
  std::vector<std::string> out;
  auto i = t.index_of(name);
  if (!i) {
    ADD_FAILURE() << "no column " << name;
    return out;
  }
  for (const auto& r : t.rows) out.push_back(r[*i]);
  return out;
}

// ---- KRX -------------------------------------------------------------------------------------

// The listing file as the cache repository writes it: BOM, LF, a nameless row-number column.
const std::string KRX_CSV =
    "\xEF\xBB\xBF,Code,ISU_CD,Name,Market,Dept,Close,ChangeCode,Changes,ChagesRatio,Open,High,Low,Volume,Amount,"
    "Marcap,Stocks,MarketId\n"
    "0,005930,KR7005930003,삼성전자,KOSPI,,199400,2,-1100,-0.55,202000,202500,199000,35279762,7019725077866,"
    "1180375801646800,5919637922,STK\n"
    "40,086520,KR7086520004,에코프로,KOSDAQ GLOBAL,중견기업부,150900,2,-200,-0.13,152600,153300,150200,828725,"
    "125471350300,20488621336800,135776152,KSQ\n"
    "60,0126Z0,KR70126Z0002,삼성에피스홀딩스,KOSPI,,552000,1,20000,3.76,537000,559000,529000,77816,42616050000,"
    "13735443048000,24883049,STK\n"
    "2877,279060,KR7279060008,이노벡스,KONEX,일반기업부,115,0,0,0.0,0,0,0,0,0,1127904590,9807866,KNX\n";

// The first segment is the service name that start() maps to the loopback server; the rest is the
// path the reader asks for. The tests also put this text at the front of a route pattern, which
// works because it holds no characters special to regular expressions.
const std::string KRX_PATH = "/krx_cache/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/";

// Adds nothing to LiveFixture beyond a suite name. googletest builds a new fixture for each test,
// so the server, the reader and the request log start empty every time.
class KrxListingTest : public LiveFixture {};

// Only the file dated two days back exists, so the reader has to walk from today to yesterday to
// that day and then stop.
TEST_F(KrxListingTest, TakesTheNewestFileWithinFiveDays) {
  std::string two_days_ago = core::iso_date(today() - std::chrono::days{2});
  srv.server().Get(KRX_PATH + "(.*)\\.csv", [two_days_ago](const httplib::Request& req, httplib::Response& res) {
    // matches[1] is the part captured between the directory and ".csv", which is the ISO date in
    // the file name.
    if (req.matches[1] == two_days_ago)
      reply(res, 200, KRX_CSV, "text/plain; charset=utf-8");
    else
      reply(res, 404, "404: Not Found", "text/plain");
  });
  start();
  auto t = reader.listing("KRX");
  EXPECT_EQ(t.columns.front(), "Code");  // the row-number column is gone
  for (const char* c : {"Code", "Name", "Market", "Marcap", "Stocks"}) EXPECT_TRUE(t.index_of(c)) << c;
  // Codes are compared as text: leading zeros have to survive, and 0126Z0 is not a number at all.
  EXPECT_EQ(col(t, "Code"), (std::vector<std::string>{"005930", "086520", "0126Z0", "279060"}));
  EXPECT_EQ(col(t, "Name")[0], "삼성전자");
  // The second row says "KOSDAQ GLOBAL" in the file; the reader folds it into KOSDAQ.
  EXPECT_EQ(col(t, "Market"), (std::vector<std::string>{"KOSPI", "KOSDAQ", "KOSPI", "KONEX"}));
  EXPECT_EQ(col(t, "Marcap")[0], "1180375801646800");
  EXPECT_EQ(col(t, "Stocks")[1], "135776152");

  auto asked = requests(KRX_PATH);
  // One request each for today, yesterday and the day that answers. ASSERT is used because the
  // next lines index into the list.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].path, KRX_PATH + core::iso_date(today()) + ".csv");
  EXPECT_EQ(asked[1].path, KRX_PATH + core::iso_date(today() - std::chrono::days{1}) + ".csv");
}

// The first four days answer with status 200, so only the reader's check of the content can reject
// them. Cutting 30 bytes ends the last KRX_CSV row after its High cell, leaving it without Low
// through MarketId.
TEST_F(KrxListingTest, BrokenFilesAreSkippedAndFiveFailuresRaiseTheLast) {
  // Day by day from today: HTML with 200, a file cut inside a row, a file without Marcap, an
  // empty listing, and a 404 on the fifth day.
  const std::string bodies[] = {
      "<!DOCTYPE html><html><body>rate limited</body></html>",
      KRX_CSV.substr(0, KRX_CSV.size() - 30),
      "\xEF\xBB\xBF,Code,Name,Market\n0,005930,삼성전자,KOSPI\n",
      "\xEF\xBB\xBF,Code,Name,Market,Marcap,Stocks\n",
  };
  // days[0] is today and days[4] is four days back, in the same order as bodies.
  std::vector<std::string> days;
  for (int i = 0; i < 5; ++i) days.push_back(core::iso_date(today() - std::chrono::days{i}));
  // bodies and days are captured by reference, so this handler may only run while the test body is
  // active. The requests all happen inside the listing call below.
  srv.server().Get(KRX_PATH + "(.*)\\.csv", [&](const httplib::Request& req, httplib::Response& res) {
    // There are four bodies for five days, so the fifth day falls through to the 404.
    for (size_t i = 0; i < 4; ++i)
      if (req.matches[1] == days[i]) return reply(res, 200, bodies[i], "text/plain");
    reply(res, 404, "404: Not Found", "text/plain");
  });
  start();
  std::string e = error_text([&] { reader.listing("KRX"); });
  // The message names the date and the cause of the last attempt, not of the first: days[4] with
  // its 404, rather than today's HTML page.
  EXPECT_TRUE(e.starts_with("KRX 상장 목록(" + days[4] + ")을 가져오지 못했습니다: 찾을 수 없음 (HTTP 404)")) << e;
  // Exactly five requests means one per day: no sixth day is tried, and no broken file is fetched
  // again.
  EXPECT_EQ(requests(KRX_PATH).size(), 5u);
}

// ---- ETF/KR ----------------------------------------------------------------------------------

const std::string ETF_JSON =
    R"({"resultCode":"success","result":{"etfItemList":[)"
    R"({"itemcode":"069500","etfTabCode":1,"itemname":"KODEX 200","nowVal":38825,"risefall":"5","changeVal":-635,"changeRate":-1.61,"nav":38876.0,"threeMonthEarnRate":-9.5368,"quant":3408700,"amonut":133339,"marketSum":53734},)"
    R"({"itemcode":"371460","etfTabCode":4,"itemname":"TIGER 차이나전기차SOLACTIVE","nowVal":19470,"risefall":"2","changeVal":130,"changeRate":0.67,"nav":null,"threeMonthEarnRate":17.3598,"quant":6445462,"amonut":124347,"marketSum":21892}]}})";

class EtfListingTest : public LiveFixture {};

// One handler serves the same list in both encodings, chosen by a flag, and both passes are held
// to the same expected values.
TEST_F(EtfListingTest, EucKrAndUtf8BodiesGiveTheSameList) {
  // Atomic because the test thread changes it while the server, already running, reads it from a
  // thread of its own.
  std::atomic<bool> utf8{false};
  // EUC-KR bytes of the same JSON (the names are the only non-ASCII part).
  std::string euckr;
  {
    std::string name = "TIGER 차이나전기차SOLACTIVE";
    std::string cp949 = "TIGER \xc2\xf7\xc0\xcc\xb3\xaa\xc0\xfc\xb1\xe2\xc2\xf7SOLACTIVE";
    // Checks the hand-written bytes against the decoder first. ASSERT ends the test here if they
    // disagree, so a bad sample cannot look like a reader error.
    ASSERT_EQ(encoding::euckr_to_utf8(cp949), name);
    euckr = ETF_JSON;
    // The two spellings differ in length: the six Hangul syllables take 18 bytes in UTF-8 and 12
    // in EUC-KR. The length passed is therefore that of the UTF-8 name being replaced.
    euckr.replace(euckr.find(name), name.size(), cp949);
  }
  srv.server().Get("/naver_finance/api/sise/etfItemList.nhn", [&](const httplib::Request&, httplib::Response& res) {
    // The Content-Type charset changes together with the bytes, so header and body agree in both
    // passes.
    if (utf8)
      reply(res, 200, ETF_JSON, "application/json;charset=UTF-8");
    else
      reply(res, 200, euckr, "text/plain; charset=EUC-KR");
  });
  start();
  for (bool u : {false, true}) {
    SCOPED_TRACE(u ? "UTF-8" : "EUC-KR");
    utf8 = u;
    auto t = reader.listing("ETF/KR");
    EXPECT_EQ(col(t, "Symbol"), (std::vector<std::string>{"069500", "371460"}));
    EXPECT_EQ(col(t, "Name"), (std::vector<std::string>{"KODEX 200", "TIGER 차이나전기차SOLACTIVE"}));
    EXPECT_EQ(col(t, "EarningRate"), (std::vector<std::string>{"-9.5368", "17.3598"}));
    // The JSON number 38876.0 becomes "38876" without a decimal part, and a null becomes an empty
    // cell instead of "0" or "null".
    EXPECT_EQ(col(t, "NAV"), (std::vector<std::string>{"38876", ""}));
    // MarCap is marketSum carried over unscaled: 53734 stays 53734.
    EXPECT_EQ(col(t, "MarCap"), (std::vector<std::string>{"53734", "21892"}));
    EXPECT_EQ(col(t, "Price")[0], "38825");
  }
}

// Three bad answers, all with status 200: valid JSON that reports a failure, an HTML page, and
// JSON cut after 120 bytes, which falls inside the digits of the first item's nowVal.
TEST_F(EtfListingTest, FailedResultAndForeignBodiesAreErrors) {
  std::atomic<int> mode{0};
  srv.server().Get("/naver_finance/api/sise/etfItemList.nhn", [&](const httplib::Request&, httplib::Response& res) {
    switch (mode.load()) {
      case 0:
        return reply(res, 200, R"({"resultCode":"fail","result":null})", "application/json");
      case 1:
        return reply(res, 200, "<html><head><title>네이버</title></head></html>", "text/html");
      default:
        return reply(res, 200, ETF_JSON.substr(0, 120), "text/plain; charset=EUC-KR");
    }
  });
  start();
  // Indexed by mode, so the order here must follow the cases of the switch above.
  const char* expected[] = {"resultCode fail", "HTML 페이지", "올바른 JSON이 아닙니다"};
  for (int m = 0; m < 3; ++m) {
    mode = m;
    std::string e = error_text([&] { reader.listing("ETF/KR"); });
    // The message starts with what could not be fetched and ends with the cause, so the fixed part
    // and the cause are checked separately.
    EXPECT_TRUE(e.starts_with("국내 ETF 목록을 가져오지 못했습니다: ")) << e;
    EXPECT_NE(e.find(expected[m]), std::string::npos) << e;
  }
}

// ---- US exchanges ----------------------------------------------------------------------------

// caps: the item's market-value members, e.g. "marketValueFull":"1,000".
std::string naver_item(const std::string& sym, const std::string& name, const std::string& caps) {
  // Only reutersCode carries the ".O" suffix. The tests expect symbols without it, so a reader
  // taking the wrong member would fail. caps is pasted in as it is, with the commas around it
  // supplied here, so it must be one or more whole members with no comma at either end.
  return R"({"stockEndType":"stock","reutersCode":")" + sym + R"(.O","symbolCode":")" + sym +
         R"(","stockName":"이름","stockNameEng":")" + name + R"(","closePrice":"100.00",)" + caps +
         R"(,"industryCodeType":{"code":"57","industryGroupKor":"소프트웨어"}})";
}

class UsListingTest : public LiveFixture {};

// With 60 items a page, the 130 members arrive as 60, 60 and 10.
TEST_F(UsListingTest, NaverRankingIsReadPageByPageLargestFirst) {
  // 130 members over three pages of 60; one page lists a class share with a dot.
  srv.server().Get("/naver_stock_api/stock/exchange/NYSE/marketValue",
                   [](const httplib::Request& req, httplib::Response& res) {
                     int page = std::stoi(req.get_param_value("page"));
                     // The page size is taken from the request, so the reader decides it; the
                     // count of three requests below holds for 60.
                     int size = std::stoi(req.get_param_value("pageSize"));
                     std::string items;
                     // Pages count from 1: page 2 covers ranks 60 to 119. On page 3 the upper
                     // bound is min(130, 180), which leaves ranks 120 to 129.
                     for (int i = (page - 1) * size; i < std::min(130, page * size); ++i) {
                       // Rank 1 gets the dotted symbol so that the change to BRK-B is checked in a
                       // known row.
                       std::string sym = i == 1 ? "BRK.B" : "T" + std::to_string(i);
                       // Market values fall with the rank, written with commas.
                       std::string cap = std::to_string(1000 - i) + ",000,000,000";
                       items += (items.empty() ? "" : ",") +
                                naver_item(sym, "Company " + std::to_string(i), R"("marketValueFull":")" + cap + '"');
                     }
                     // totalCount is the size of the whole ranking and is the same on each page,
                     // not the number of items in this answer.
                     reply(res, 200, R"({"totalCount":130,"stocks":[)" + items + "]}", "application/json");
                   });
  start();
  auto t = reader.listing("NYSE");
  // ASSERT, because the checks below index up to row 129.
  ASSERT_EQ(t.rows.size(), 130u);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"Symbol", "Name", "MarketCap", "Industry"}));
  auto sym = col(t, "Symbol");
  EXPECT_EQ(sym[0], "T0");
  EXPECT_EQ(sym[1], "BRK-B");
  EXPECT_EQ(sym[129], "T129");
  // Rank 0 was sent as "1000,000,000,000"; the commas are removed and the figure is otherwise
  // unchanged.
  EXPECT_EQ(col(t, "MarketCap")[0], "1000000000000");
  EXPECT_EQ(col(t, "Industry")[0], "소프트웨어");
  EXPECT_EQ(requests("/naver_stock_api").size(), 3u);
  // The screener is a fallback, so it must not be asked when the ranking answers.
  EXPECT_TRUE(requests("/nasdaq_api").empty());

  // Kept for a while: a second read asks nothing.
  EXPECT_EQ(reader.listing("NYSE").rows.size(), 130u);
  EXPECT_EQ(requests("/naver_stock_api").size(), 3u);
}

// Covers the mix of members an item can have. marketValueFull wins when it is readable, otherwise
// marketValue is multiplied by 1000, and with neither the cell stays empty.
TEST_F(UsListingTest, ItemsWithoutTheFullFigureAreInDollarsAndRankedWithTheRest) {
  // The service's order is the true one; marketValue alone is in thousands of dollars.
  srv.server().Get(
      "/naver_stock_api/stock/exchange/NASDAQ/marketValue", [](const httplib::Request&, httplib::Response& res) {
        const std::string items[] = {
            naver_item("BIG", "Big", R"("marketValue":"4,198,700,705","marketValueFull":"4,198,700,704,950")"),
            naver_item("MID", "Mid", R"("marketValue":"2,500,000,000","marketValueHangeul":"2조 5,000억 USD")"),
            naver_item("NEXT", "Next", R"("marketValue":"100,000,000","marketValueFull":"100,000,000,000")"),
            naver_item("TINY", "Tiny", R"("marketValue":"3,671","marketValueFull":null)"),
            naver_item("SMALL", "Small", R"("marketValueFull":"1,500,000")"),
            naver_item("NONE", "None", R"("marketValue":"","marketValueFull":"-")"),
        };
        std::string body;
        // Joins the items with commas. The handler gives the same six items whatever page is asked
        // for, so totalCount has to equal their number for one page to be the whole list.
        for (const auto& it : items) body += (body.empty() ? "" : ",") + it;
        reply(res, 200, R"({"totalCount":6,"stocks":[)" + body + "]}", "application/json");
      });
  start();
  auto t = reader.listing("NASDAQ");
  // MID shows why the units must be brought together before ranking. Its raw 2,500,000,000 is
  // below NEXT's full 100,000,000,000, but in dollars it is 2,500,000,000,000 and belongs above
  // it. NONE has no value and comes last.
  EXPECT_EQ(col(t, "Symbol"), (std::vector<std::string>{"BIG", "MID", "NEXT", "TINY", "SMALL", "NONE"}));
  // BIG keeps its exact full figure, ending in 704950, where its rounded marketValue would have
  // given 705000. TINY's null full figure leads to 3,671 times 1000.
  EXPECT_EQ(col(t, "MarketCap"),
            (std::vector<std::string>{"4198700704950", "2500000000000", "100000000000", "3671000", "1500000", ""}));
}

// Each ranking request fails here, so NASDAQ and AMEX have to come from the screener, while for
// NYSE both sources fail.
TEST_F(UsListingTest, ScreenerIsTheFallbackAndItsRowsAreSortedByMarketCap) {
  srv.server().Get("/naver_stock_api/stock/exchange/(.*)/marketValue",
                   [](const httplib::Request&, httplib::Response& res) {
                     reply(res, 409, R"({"code":"StockConflict","message":"Not Exist Master"})", "application/json");
                   });
  // Download mode for NASDAQ (plain decimals, "" and "NA"), table mode for AMEX (commas).
  srv.server().Get("/nasdaq_api/api/screener/stocks", [](const httplib::Request& req, httplib::Response& res) {
    // The screener takes the exchange in lower case, while callers name the market in capitals.
    std::string ex = req.get_param_value("exchange");
    if (ex == "nasdaq")
      reply(res, 200,
            R"({"data":{"headers":{"symbol":"Symbol"},"rows":[)"
            R"({"symbol":"ZWRNT","name":"Warrant ","marketCap":"NA","industry":""},)"
            R"({"symbol":"SMALL","name":"Small Co. Common Stock","marketCap":"148601375.00","industry":"Other"},)"
            R"({"symbol":"NOCAP","name":"No Cap Inc.","marketCap":"","industry":""},)"
            R"({"symbol":"BRK/B","name":"Big Holding Class B","marketCap":"69294292860.00","industry":"Insurance"}]},)"
            R"("message":null,"status":{"rCode":200}})",
            "application/json; charset=utf-8");
    else if (ex == "amex")
      reply(
          res, 200,
          R"({"data":{"filters":null,"table":{"rows":[)"
          R"({"symbol":"FMX","name":"Fomento Economico Mexicano ","marketCap":"174,320,098,411"},)"
          R"({"symbol":"SONY","name":"Sony Group Corporation American Depositary Shares ","marketCap":"203,798,726,332"}]},)"
          R"("totalrecords":2},"message":null,"status":{"rCode":200}})",
          "application/json; charset=utf-8");
    else
      reply(res, 200, R"({"data":null,"message":null,"status":{"rCode":400,"bCodeMessage":"errorMessage"}})",
            "application/json");
  });
  start();
  auto nasdaq = reader.listing("NASDAQ");
  // The rows were sent in another order, so this one comes from sorting by value. Rows without a
  // value go to the end in the order they were sent, which is why ZWRNT stands before NOCAP. BRK/B
  // gets the same dash form as a dotted symbol.
  EXPECT_EQ(col(nasdaq, "Symbol"), (std::vector<std::string>{"BRK-B", "SMALL", "ZWRNT", "NOCAP"}));
  // The service sends "Warrant " with a trailing space, which is trimmed.
  EXPECT_EQ(col(nasdaq, "Name")[2], "Warrant");
  // "69294292860.00" loses its decimals, and both "NA" and "" become an empty cell.
  EXPECT_EQ(col(nasdaq, "MarketCap"), (std::vector<std::string>{"69294292860", "148601375", "", ""}));
  auto amex = reader.listing("AMEX");
  EXPECT_EQ(col(amex, "Symbol"), (std::vector<std::string>{"SONY", "FMX"}));

  // When both sources fail, the error has to carry both causes: the ranking's 409 and the
  // screener's own message. The screener answers with status 200 and null data, so the HTTP status
  // alone would not show its failure.
  std::string e = error_text([&] { reader.listing("NYSE"); });
  EXPECT_NE(e.find("요청 오류 (HTTP 409)"), std::string::npos) << e;
  EXPECT_NE(e.find("errorMessage"), std::string::npos) << e;
  // "Mozilla/5.0" is 11 characters long. The comparison leaves the rest of the header open.
  EXPECT_EQ(requests("/nasdaq_api")[0].header("User-Agent").substr(0, 11), "Mozilla/5.0");

  // A market name the reader does not know is reported as an Error, not as an empty table.
  EXPECT_NE(error_text([&] { reader.listing("KOSPI200"); }).find("알 수 없는 시장"), std::string::npos);
}

// ---- S&P 500 ---------------------------------------------------------------------------------

const std::string WIKI_PAGE = R"(<!DOCTYPE html><html><head><meta charset="UTF-8"><title>List</title></head><body>
<table class="wikitable sortable sticky-header" id="constituents">
<tbody><tr><th>Symbol</th><th>Security</th><th>GICS Sector</th><th>GICS Sub-Industry</th><th>Headquarters Location</th><th>Date added</th><th>CIK</th><th>Founded</th></tr>
<tr><td><a rel="nofollow" class="external text" href="https://www.nyse.com/quote/XNYS:MMM">MMM</a></td>
<td><a href="/wiki/3M" title="3M">3M</a></td><td>Industrials</td><td>Industrial Conglomerates</td>
<td><a href="/wiki/Saint_Paul,_Minnesota">Saint Paul, Minnesota</a></td><td>1957-03-04</td><td>0000066740</td><td>1902</td></tr>
<tr><td><a class="external text" href="https://www.nyse.com/quote/XNYS:BRK.B">BRK.B</a></td>
<td><a href="/wiki/Berkshire_Hathaway">Berkshire Hathaway</a><sup id="cite_ref-1" class="reference"><a href="#cite_note-1">[1]</a></sup></td>
<td>Financials</td><td>Multi-Sector Holdings</td><td>Omaha, Nebraska</td><td>2010-02-16</td><td>0001067983</td><td>1839</td></tr>
<tr><td><a class="external text" href="https://www.nasdaq.com/market-activity/stocks/aapl">AAPL</a></td>
<td><a href="/wiki/Apple_Inc.">Apple Inc.</a></td><td>Information Technology</td><td>Technology Hardware, Storage &amp; Peripherals</td><td>Cupertino, California</td><td>1982-11-30</td><td>0000320193</td><td>1977</td></tr>
</tbody></table>
<table class="wikitable sortable" id="changes"><tbody><tr><th>Date</th><th>Ticker</th></tr><tr><td>2024-01-01</td><td>OLD</td></tr></tbody></table>
</body></html>)";

class Sp500ListingTest : public LiveFixture {};

// The page holds a second wikitable of past changes. The symbol OLD in it must not reach the
// result, so the reader has to pick the constituents table.
TEST_F(Sp500ListingTest, MembersFromTheConstituentsTable) {
  srv.server().Get("/wikipedia/wiki/List_of_S&P_500_companies",
                   [](const httplib::Request& req, httplib::Response& res) {
                     // Refuses clients that do not present themselves as a browser, so dropping
                     // the header from the reader would fail this test.
                     if (req.get_header_value("User-Agent").find("Mozilla") == std::string::npos)
                       return reply(res, 403, "Please set a user-agent", "text/plain");
                     reply(res, 200, WIKI_PAGE, "text/html; charset=UTF-8");
                   });
  start();
  auto t = reader.listing("S&P500");
  EXPECT_EQ(col(t, "Symbol"), (std::vector<std::string>{"MMM", "BRK-B", "AAPL"}));
  // The Berkshire cell ends in a footnote link "[1]", which must not become part of the name.
  EXPECT_EQ(col(t, "Name"), (std::vector<std::string>{"3M", "Berkshire Hathaway", "Apple Inc."}));
  // Industry comes from the sub-industry column, with "&amp;" decoded to "&".
  EXPECT_EQ(col(t, "Industry")[2], "Technology Hardware, Storage & Peripherals");
  // The fallback file is served under /krx_cache too, so no request there means the fallback was
  // left alone.
  EXPECT_TRUE(requests("/krx_cache").empty());
}

TEST_F(Sp500ListingTest, DatahubFileIsTheFallback) {
  // Status 200 without a table: the fallback must also start when the page arrives but holds no
  // members.
  srv.server().Get("/wikipedia/wiki/List_of_S&P_500_companies", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, "<html><body><p>No table today</p></body></html>", "text/html");
  });
  // This file is reached through the same address table entry as the KRX listings, hence the
  // /krx_cache prefix.
  srv.server().Get("/krx_cache/datasets/s-and-p-500-companies/main/data/constituents.csv", [](const httplib::Request&,
                                                                                              httplib::Response& res) {
    reply(res, 200,
          "Symbol,Security,GICS Sector,GICS Sub-Industry,Headquarters Location,Date added,CIK,Founded\n"
          "MMM,3M,Industrials,Industrial Conglomerates,\"Saint Paul, Minnesota\",1957-03-04,66740,1902\n"
          "BF.B,Brown–Forman,Consumer Staples,Distillers & Vintners,\"Louisville, Kentucky\",1982-10-31,"
          "14693,1870\n",
          "text/plain; charset=utf-8");
  });
  start();
  auto t = reader.listing("S&P500");
  // The dotted symbol is rewritten for this source as well, so callers see one form whichever
  // source answered.
  EXPECT_EQ(col(t, "Symbol"), (std::vector<std::string>{"MMM", "BF-B"}));
  EXPECT_EQ(col(t, "Name")[1], "Brown–Forman");
  EXPECT_EQ(col(t, "Sector")[1], "Consumer Staples");
}

}  // namespace
