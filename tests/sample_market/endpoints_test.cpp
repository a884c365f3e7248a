// Each endpoint answers in its service's wire format, read through the program's HTTP client.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/encoding.h"
#include "platform/http.h"
#include "sample_market/server.h"
#include "sample_market/wire.h"

using namespace sample_market;

namespace {

// Sent as the User-Agent by default, since the Yahoo, Nasdaq and Wikipedia endpoints refuse a
// request without a browser's name.
constexpr const char* UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)";

// Shares one running market among all tests of the suite, so it is built and started once. The
// tests compare the answers with world(), the data of that same market, or with facts that follow
// from its fixed day.
class Endpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions o;
    o.world.today = core::make_date(2026, 12, 21);  // a Monday
    market_ = new SampleMarket(o);
    market_->start();
  }
  static void TearDownTestSuite() {
    delete market_;
    market_ = nullptr;
  }

  // The path begins with the service name, as in "/yahoo_chart/...", which selects the service on
  // the single address. Passing browser as false leaves the User-Agent header unset, for the tests
  // of refusals.
  static http::Response get(const std::string& path, bool browser = true) {
    http::Options o;
    if (browser) o.headers = {{"User-Agent", UA}};
    o.timeout = 10;
    return http::get(market_->address() + path, o);
  }
  static const World& world() { return market_->world(); }

  static SampleMarket* market_;
};

SampleMarket* Endpoints::market_ = nullptr;

// A newline ends a line rather than separating two, so "a\nb\n" gives two entries and no empty
// third. A last line without a newline is still kept. The row counts below rely on this.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  size_t a = 0;
  while (a < s.size()) {
    size_t b = s.find('\n', a);
    if (b == std::string::npos) b = s.size();
    v.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  return v;
}

// Keeps empty fields: "a,,b" gives three entries and an empty string gives one. Quotes have no
// meaning here, so a quoted comma would split its field and break a check on the number of
// columns.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> v;
  size_t a = 0;
  for (;;) {
    size_t b = s.find(sep, a);
    v.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) return v;
    a = b + 1;
  }
}

}  // namespace

TEST_F(Endpoints, NaverXmlChart) {
  auto r = get("/naver_fchart/sise.nhn?symbol=005930&timeframe=day&count=500&requestType=0");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.charset(), "euc-kr");
  EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"EUC-KR\" ?>", 0), 0u);
  EXPECT_EQ(r.body.find("삼성전자"), std::string::npos);  // the raw bytes are not UTF-8
  const std::string text = encoding::euckr_to_utf8(r.body);
  EXPECT_NE(text.find("name=\"삼성전자\""), std::string::npos);
  EXPECT_NE(text.find("precision=\"0\""), std::string::npos);
  // The groups are date, open, high, low, close and volume. Prices are matched as whole numbers,
  // in line with the precision of 0 checked above.
  const RE2 item(R"re(<item data="(\d{8})\|(\d+)\|(\d+)\|(\d+)\|(\d+)\|(\d+)" />)re");
  std::vector<std::string> dates;
  re2::StringPiece in(text);
  std::string date;
  double o = 0, h = 0, l = 0, c = 0, v = 0;
  // Each match moves the view past itself, so the loop ends when no item is left. The view points
  // into text, which has to outlive it.
  while (RE2::FindAndConsume(&in, item, &date, &o, &h, &l, &c, &v)) {
    dates.push_back(date);
    EXPECT_TRUE(h >= std::max(o, c) && l <= std::min(o, c));
  }
  ASSERT_EQ(dates.size(), 500u);
  EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
  // The market's day is a trading Monday, so the newest bar is that day itself and not the Friday
  // before.
  EXPECT_EQ(dates.back(), "20261221");
  EXPECT_NE(text.find("count=\"500\""), std::string::npos);
}

TEST_F(Endpoints, NaverXmlHaltedDayAndUnknownCode) {
  // 035720 has a halted stretch in its history: open, high, low and volume are sent as 0.
  const auto bars = world().daily(*world().find("035720"));
  // The expected date and close come from the world instead of being written here, so the test
  // holds wherever the halt falls. The large count in the request is there to reach back to it.
  const auto halted = std::find_if(bars.begin(), bars.end(), [](const Bar& b) { return b.halted; });
  ASSERT_NE(halted, bars.end());
  const std::string text = get("/naver_fchart/sise.nhn?symbol=035720&timeframe=day&count=6000&requestType=0").text();
  EXPECT_NE(
      text.find("<item data=\"" + wire::yyyymmdd(halted->date) + "|0|0|0|" + wire::fixed(halted->close, 0) + "|0\" />"),
      std::string::npos);

  // A code that is not listed, a US ticker and an empty symbol all get status 200 with an empty
  // chart. A client has to recognise an unknown code by the missing items, not by the status.
  for (const char* code : {"999999", "AAPL", ""}) {
    auto r = get(std::string("/naver_fchart/sise.nhn?symbol=") + code + "&timeframe=day&count=10&requestType=0");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<chartdata"), std::string::npos);
    EXPECT_NE(r.body.find("</chartdata>"), std::string::npos);
    EXPECT_EQ(r.body.find("<item"), std::string::npos) << code;
  }
}

TEST_F(Endpoints, SiseJsonTextAtItsThreeAddresses) {
  struct Case {
    const char* path;
    // Tells whether the text ends right after the last row's bracket or has a comma between that
    // row and the closing bracket.
    bool closes_on_row;
  };
  for (const Case& c : {Case{"/naver_api/siseJson.naver", false}, Case{"/naver_fchart/siseJson.nhn", false},
                        Case{"/naver_mobile/front-api/external/chart/domestic/info", true}}) {
    SCOPED_TRACE(c.path);
    auto r =
        get(std::string(c.path) + "?symbol=005930&requestType=1&startTime=20261201&endTime=20261218&timeframe=day");
    ASSERT_EQ(r.status, 200);
    const std::string& b = r.body;
    EXPECT_NE(b.find("[['날짜', '시가', '고가', '저가', '종가', '거래량', '외국인소진율'],"), std::string::npos);
    // The body is matched as text because the header row uses single quotes, which a JSON parser
    // rejects, while the dates in the rows use double quotes.
    const RE2 row(R"re(\["(\d{8})", \d+, \d+, \d+, \d+, \d+, [\d.]+\])re");
    std::vector<std::string> dates;
    re2::StringPiece in(b);
    std::string date;
    while (RE2::FindAndConsume(&in, row, &date)) dates.push_back(date);
    // 1 December 2026 is a Tuesday, so the count is 4 + 5 + 5 weekdays.
    ASSERT_EQ(dates.size(), 14u);  // the weekdays of 1-18 December, both ends included
    EXPECT_EQ(dates.front(), "20261201");
    EXPECT_EQ(dates.back(), "20261218");
    const size_t last = b.find_last_not_of(" \t\r\n");
    // Looks at the last two characters that are not blank. A body ending in "]]" closes on a row,
    // and one ending in ",]" has the trailing comma, even when line breaks stand between them.
    const size_t before = b.find_last_not_of(" \t\r\n", last - 1);
    EXPECT_EQ(b[last], ']');
    EXPECT_EQ(b[before], c.closes_on_row ? ']' : ',');
  }
  // An unknown code or an empty range is the header alone.
  for (const char* q :
       {"symbol=999999&startTime=20261201&endTime=20261218", "symbol=005930&startTime=20261219&endTime=20261220"}) {
    // 19 and 20 December 2026 are a Saturday and a Sunday, so the second query names a known code
    // but covers no session. Both queries must keep the header, since its absence would look like
    // a broken answer.
    const std::string b = get(std::string("/naver_api/siseJson.naver?requestType=1&timeframe=day&") + q).body;
    EXPECT_NE(b.find("'날짜'"), std::string::npos);
    EXPECT_EQ(b.find("[\"2026"), std::string::npos) << q;
  }
}

TEST_F(Endpoints, YahooChart) {
  // 2026-12-01 00:00Z to 2026-12-19 00:00Z; period2 is exclusive.
  auto r =
      get("/yahoo_chart/v8/finance/chart/AAPL?period1=1796083200&period2=1797638400&interval=1d&events=div,splits");
  ASSERT_EQ(r.status, 200);
  auto j = nlohmann::json::parse(r.body);
  ASSERT_TRUE(j["chart"]["error"].is_null());
  const auto& res = j["chart"]["result"][0];
  EXPECT_EQ(res["meta"]["symbol"], "AAPL");
  EXPECT_EQ(res["meta"]["exchangeTimezoneName"], "America/New_York");
  const auto& ts = res["timestamp"];
  // The same 14 weekdays as in the Korean test; the excluded end, 19 December, is a Saturday.
  ASSERT_EQ(ts.size(), 14u);
  for (const auto& t : ts) {
    // 09:30 in New York (EST in December) is 14:30 UTC.
    EXPECT_EQ(t.get<long long>() % 86400, 14 * 3600 + 1800);
  }
  const auto& q = res["indicators"]["quote"][0];
  // The value arrays are matched to the timestamps by index, so one array of another length would
  // shift prices onto wrong days.
  for (const char* k : {"open", "high", "low", "close", "volume"}) EXPECT_EQ(q[k].size(), ts.size()) << k;
  EXPECT_EQ(res["indicators"]["adjclose"][0]["adjclose"].size(), ts.size());

  // Reaching the last session, the last bar comes twice: again with its last-trade time.
  auto live = nlohmann::json::parse(get("/yahoo_query2/v8/finance/chart/AAPL?range=5d&interval=1d").body);
  const auto& lts = live["chart"]["result"][0]["timestamp"];
  // Has to stop the test here, because size() - 2 would wrap around on a shorter array.
  ASSERT_GE(lts.size(), 2u);
  const long long a = lts[lts.size() - 2], b = lts[lts.size() - 1];
  // Dividing by 86400 gives the UTC day number, so the two entries fall on the same day while the
  // second is later. A client that keys bars by date must fold them into one.
  EXPECT_EQ(a / 86400, b / 86400);
  EXPECT_GT(b, a);
  const auto& lq = live["chart"]["result"][0]["indicators"]["quote"][0]["close"];
  EXPECT_EQ(lq[lq.size() - 1], lq[lq.size() - 2]);
}

TEST_F(Endpoints, YahooNullsAndErrors) {
  // AAPL carries one all-null row and one null close somewhere in its history.
  auto j =
      nlohmann::json::parse(get("/yahoo_chart/v8/finance/chart/AAPL?period1=0&period2=1900000000&interval=1d").body);
  // The request runs from 1970 to a moment in 2030, past the market's day, so it covers the whole
  // history and the nulls are found wherever they lie.
  const auto& q = j["chart"]["result"][0]["indicators"]["quote"][0];
  int null_close = 0, null_open = 0;
  for (size_t i = 0; i < q["close"].size(); ++i) {
    null_close += q["close"][i].is_null();
    null_open += q["open"][i].is_null();
  }
  // The all-null row counts in both columns and the lone null close only in this one: 1 + 1 = 2
  // closes against 1 open.
  EXPECT_EQ(null_close, 2);
  EXPECT_EQ(null_open, 1);

  struct Case {
    std::string path;
    bool browser;
    long status;
    std::string text;
  };
  // The period in the 400 case runs from Sunday 9 September 2001 to early Monday in UTC, before
  // New York opens, so it can hold no session. The symbol is known there, which is why the answer
  // differs from the 404 of an unknown one.
  const std::vector<Case> cases = {
      {"/yahoo_chart/v8/finance/chart/NOSUCH?range=1mo", true, 404, "No data found, symbol may be delisted"},
      {"/yahoo_chart/v8/finance/chart/BRK.B?range=1mo", true, 404, "No data found"},  // Yahoo writes BRK-B
      {"/yahoo_chart/v8/finance/chart/005930?range=1mo", true, 404, "No data found"},
      {"/yahoo_chart/v8/finance/chart/AAPL?period1=1000000000&period2=1000086400&interval=1d", true, 400,
       "Data doesn't exist for startDate = 1000000000, endDate = 1000086400"},
      {"/yahoo_chart/v8/finance/chart/AAPL?range=1mo", false, 429, "Too Many Requests"},
  };
  for (const auto& c : cases) {
    auto r = get(c.path, c.browser);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.path << ": " << r.body;
  }
  EXPECT_EQ(get("/yahoo_chart/v8/finance/chart/BRK-B?range=1mo").status, 200);
}

TEST_F(Endpoints, KrxListingFiles) {
  const std::string base = "/krx_cache/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/";
  // Not written yet today; near today at most one day in a row is missing.
  EXPECT_EQ(get(base + "2026-12-21.csv").status, 404);
  EXPECT_EQ(get(base + "2026-12-21.csv").body, "404: Not Found");
  EXPECT_EQ(get(base + "2026-12-19.csv").status, 200);
  // Counts the days of November without a file. The bounds require some gaps but fewer than half
  // the month, so a reader must be ready to try another date.
  int missing = 0;
  for (int d = 1; d <= 30; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "2026-11-%02d.csv", d);
    missing += get(base + name).status == 404;
  }
  EXPECT_GT(missing, 0);
  EXPECT_LT(missing, 15);

  auto r = get(base + "2026-12-19.csv");  // a Saturday: Friday's final values
  const auto ls = lines(r.body);
  ASSERT_EQ(ls.size(), 2801u);
  // The text starts with the UTF-8 byte order mark, and the first column has an empty name because
  // it holds the row number. The names are compared byte for byte, including their spelling.
  EXPECT_EQ(ls[0],
            "\xEF\xBB\xBF,Code,ISU_CD,Name,Market,Dept,Close,ChangeCode,Changes,ChagesRatio,Open,High,Low,Volume,"
            "Amount,Marcap,Stocks,MarketId");
  std::set<std::string> markets, ids;
  // Starts above any real value so that the first row passes the descending check.
  double prev_cap = 1e300;
  bool samsung = false;
  for (size_t i = 1; i < ls.size(); ++i) {
    const auto f = split(ls[i], ',');
    ASSERT_EQ(f.size(), 18u) << ls[i];
    // Row numbers start at 0 while ls[0] is the header, hence the difference of one.
    EXPECT_EQ(f[0], std::to_string(i - 1));
    EXPECT_EQ(f[1].size(), 6u);
    // "KR7" and the six-digit code make nine characters. Whatever follows is copied from the field
    // itself, so only the prefix is tested: 005930 must begin with KR7005930.
    EXPECT_EQ(f[2], "KR7" + f[1] + f[2].substr(9));
    markets.insert(f[4]);
    ids.insert(f[17]);
    const double cap = std::stod(f[15]);
    EXPECT_LE(cap, prev_cap);
    prev_cap = cap;
    if (f[1] == "005930") {
      samsung = true;
      // The file is dated Saturday the 19th, so its values are compared with Friday the 18th.
      const auto q = world().quote_at(*world().find("005930"), core::make_date(2026, 12, 18));
      EXPECT_EQ(f[3], "삼성전자");
      EXPECT_EQ(f[6], wire::fixed(q->bar.close, 0));
    }
  }
  EXPECT_TRUE(samsung);
  EXPECT_EQ(markets, (std::set<std::string>{"KOSPI", "KOSDAQ", "KOSDAQ GLOBAL", "KONEX"}));
  // Four market names share three ids, so a name cannot be derived from an id alone.
  EXPECT_EQ(ids, (std::set<std::string>{"STK", "KSQ", "KNX"}));

  auto day = nlohmann::json::parse(
      get("/krx_data/comm/bldAttendant/executeForResourceBundle.cmd?baseName=krx.mdc.i18n.component&key=B128.bld")
          .body);
  EXPECT_EQ(day["result"]["output"][0]["max_work_dt"], "20261221");
  http::Options o;
  o.headers = {{"User-Agent", UA}};
  // The browser header is sent here too, so the refusal does not come from a missing User-Agent. A
  // client has to read "LOGOUT" as a refusal and not as data.
  auto logout = http::post_form(market_->address() + "/krx_data/comm/bldAttendant/getJsonData.cmd",
                                {{"bld", "dbms/MDC/STAT/standard/MDCSTAT01501"}, {"mktId", "ALL"}}, o);
  EXPECT_EQ(logout.status, 400);
  EXPECT_EQ(logout.body, "LOGOUT");
}

TEST_F(Endpoints, KoreanEtfListIsEucKrJson) {
  for (const char* path : {"/naver_finance/api/sise/etfItemList.nhn", "/naver_finance/api/sise/etfItemList.naver"}) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.charset(), "euc-kr");
    // Proves that the body really holds Korean bytes in EUC-KR, so it must be converted before the
    // JSON parser sees it.
    EXPECT_FALSE(encoding::is_utf8(r.body));
    auto j = nlohmann::json::parse(encoding::euckr_to_utf8(r.body));
    EXPECT_EQ(j["resultCode"], "success");
    const auto& items = j["result"]["etfItemList"];
    ASSERT_EQ(items.size(), 900u);
    EXPECT_EQ(items[0]["itemcode"], "069500");
    EXPECT_EQ(items[0]["itemname"], "KODEX 200");
    int nav_null = 0;
    // The list must descend by marketSum. The check on i skips the first item, which has no
    // predecessor and whose i - 1 would wrap around.
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& it = items[i];
      EXPECT_TRUE(it["itemcode"].is_string());
      EXPECT_TRUE(it["risefall"].is_string());
      nav_null += it["nav"].is_null();
      if (i) {
        EXPECT_GE(items[i - 1]["marketSum"].get<long long>(), it["marketSum"].get<long long>());
      }
    }
    // At least one fund has a null nav, so code that reads the field as a number without a check
    // would fail on this list.
    EXPECT_GT(nav_null, 0);
  }
}

// "4,198,700" or 4198700 as a number.
static double plain_number(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  // The commas must go before the conversion, since std::stod stops at the first one and would
  // read "4,198,700" as 4.
  std::string t = v.get<std::string>();
  t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  return std::stod(t);
}

TEST_F(Endpoints, UsMarketValueRankingPages) {
  struct Case {
    const char* exchange;
    size_t total;
  };
  for (const Case& c : {Case{"NASDAQ", 3000}, Case{"NYSE", 2000}, Case{"AMEX", 300}}) {
    SCOPED_TRACE(c.exchange);
    std::set<std::string> seen;
    // Declared outside the page loop, like seen, so the descending order and the uniqueness of
    // symbols are checked across page borders as well.
    double prev = 1e300;
    size_t with_full = 0;
    // Pages count from 1 and the first empty page ends the walk. With 60 a page, NASDAQ fills 50
    // pages and stops at the 51st, NYSE fills 34, the last one partly, and AMEX fills 5. The total
    // is checked before the break, so the empty page must state it too.
    for (int page = 1;; ++page) {
      auto j = nlohmann::json::parse(get("/naver_stock_api/stock/exchange/" + std::string(c.exchange) +
                                         "/marketValue?page=" + std::to_string(page) + "&pageSize=60")
                                         .body);
      EXPECT_EQ(j["totalCount"], c.total);
      if (j["stocks"].empty()) break;
      for (const auto& s : j["stocks"]) {
        SCOPED_TRACE(s.dump());
        EXPECT_TRUE(seen.insert(s["symbolCode"].get<std::string>()).second);
        EXPECT_EQ(s["stockEndType"], "stock");
        // marketValue in thousands of dollars; marketValueFull, when given, in dollars.
        const double mv = plain_number(s["marketValue"]) * 1000;
        EXPECT_LE(mv, prev);
        prev = mv;
        if (s.contains("marketValueFull")) {
          ++with_full;
          // Rounding to whole thousands moves a value by 500 dollars at most.
          EXPECT_NEAR(plain_number(s["marketValueFull"]), mv, 500);
        }
        // The Korean text says the same amount: whole 억 (floored), or hundredths of 억 below one.
        std::string jo, eok, frac;
        const std::string text = s["marketValueHangeul"];
        // Both amounts are optional, and a group that takes no part leaves its string empty, which
        // num below reads as 0.
        ASSERT_TRUE(RE2::FullMatch(text, R"((?:([\d,]+)조 ?)?(?:([\d,]+)(?:\.(\d\d))?억)? USD)", &jo, &eok, &frac));
        auto num = [](std::string t) { return t.empty() ? 0.0 : plain_number(t); };
        // 조 is 1e12, 억 is 1e8 and a hundredth of 억 is 1e6. "1조 2,345억 USD" gives 1e12 + 2345e8 =
        // 1,234,500,000,000, and "0.45억 USD" gives 45e6.
        const double said = num(jo) * 1e12 + num(eok) * 1e8 + num(frac) * 1e6;
        if (!frac.empty()) {
          EXPECT_LT(mv, 1e8);
          // Half of a hundredth of 억 is 0.5e6, the most that rounding to two decimals can move the
          // amount.
          EXPECT_NEAR(said, mv, 0.5e6);
        } else {
          EXPECT_LE(said, mv);
          // Together with the line above this states the floor: the true value lies less than one
          // whole 억 above the text.
          EXPECT_GT(said + 1e8, mv);
        }
      }
    }
    EXPECT_EQ(seen.size(), c.total);
    // Both kinds of item, the dollar figure on most.
    EXPECT_GT(with_full, c.total / 2);
    // Both forms must occur, so a client needs the value in thousands as a fallback when the full
    // figure is absent.
    EXPECT_LT(with_full, c.total);
  }
  auto brk = nlohmann::json::parse(get("/naver_stock_api/stock/exchange/NYSE/marketValue?page=1&pageSize=60").body);
  bool found = false;
  // The flag turns true only if the row is on this page and its code matches, so a missing row
  // fails the test as well. The class letter is lower case in this code, unlike in the symbol.
  for (const auto& s : brk["stocks"])
    if (s["symbolCode"] == "BRK.B") found = s["reutersCode"] == "BRKb.N";
  EXPECT_TRUE(found);
}

TEST_F(Endpoints, NasdaqScreenerBothModes) {
  auto d = get("/nasdaq_api/api/screener/stocks?tableonly=true&limit=25&offset=0&exchange=nyse&download=true");
  ASSERT_EQ(d.status, 200);
  auto j = nlohmann::json::parse(d.body);
  // Download mode puts the rows directly under data, while the paged mode further down nests them
  // under data.table. The exchange name is accepted in lower and in upper case.
  const auto& rows = j["data"]["rows"];
  ASSERT_EQ(rows.size(), 2000u);  // download mode ignores the limit
  int empty_caps = 0;
  bool class_share = false;
  for (const auto& r : rows) {
    // A missing market value is an empty string here, not null, so it has to be tested before it
    // is converted to a number.
    empty_caps += r["marketCap"] == "";
    // The same share is BRK/B here, BRK-B in the Yahoo chart and BRK.B in the ranking pages, so
    // symbols need converting before sources are joined.
    class_share |= r["symbol"] == "BRK/B";
  }
  EXPECT_GT(empty_caps, 0);
  EXPECT_TRUE(class_share);

  auto t = nlohmann::json::parse(
      get("/nasdaq_api/api/screener/stocks?tableonly=true&limit=10&offset=0&exchange=NASDAQ").body);
  EXPECT_EQ(t["data"]["totalrecords"], 3000);
  ASSERT_EQ(t["data"]["table"]["rows"].size(), 10u);
  EXPECT_EQ(t["data"]["table"]["rows"][0]["symbol"], "AAPL");
  // In the paged mode market values carry thousands separators, so they cannot go straight into a
  // number parser.
  EXPECT_NE(t["data"]["table"]["rows"][0]["marketCap"].get<std::string>().find(','), std::string::npos);

  EXPECT_EQ(get("/nasdaq_api/api/screener/stocks?exchange=nasdaq&download=true", false).status, 403);
}

TEST_F(Endpoints, Sp500FromWikipediaAndTheCsv) {
  auto w = get("/wikipedia/wiki/List_of_S%26P_500_companies");
  ASSERT_EQ(w.status, 200);
  const size_t table = w.body.find("id=\"constituents\"");
  const size_t changes = w.body.find("id=\"changes\"");
  ASSERT_NE(table, std::string::npos);
  ASSERT_NE(changes, std::string::npos);
  ASSERT_LT(table, changes);
  // Cut off where the second table begins, so that its rows do not enter the count.
  const std::string constituents = w.body.substr(table, changes - table);
  size_t rows = 0;
  for (size_t p = constituents.find("<tr>"); p != std::string::npos; p = constituents.find("<tr>", p + 1)) ++rows;
  EXPECT_EQ(rows, 504u);  // header + 503
  // Footnote marks are present inside the table, so a parser has to drop them or they end up in
  // the cell text.
  EXPECT_NE(constituents.find("<sup"), std::string::npos);
  EXPECT_NE(constituents.find(">BRK.B</a>"), std::string::npos);
  EXPECT_EQ(get("/wikipedia/wiki/List_of_S%26P_500_companies", false).status, 403);

  auto csv = get("/krx_cache/datasets/s-and-p-500-companies/main/data/constituents.csv");
  const auto ls = lines(csv.body);
  ASSERT_EQ(ls.size(), 504u);
  EXPECT_EQ(ls[0], "Symbol,Security,GICS Sector,GICS Sub-Industry,Headquarters Location,Date added,CIK,Founded");
  EXPECT_NE(csv.body.find("\nAAPL,Apple Inc.,Information Technology,"), std::string::npos);
  // The quoted comma means that this file needs a real CSV parser; splitting at each comma would
  // shift the columns after it.
  EXPECT_NE(csv.body.find("\"Cupertino, California\""), std::string::npos);
}

TEST_F(Endpoints, WiseReportSummaryNeedsThePageToken) {
  auto page = get("/wisereport/v2/company/c1010001.aspx?cmp_cd=005930");
  ASSERT_EQ(page.status, 200);
  std::string enc;
  // The token stands in a script on the page, so the page has to be fetched before the summary.
  // The lazy match stops at the first closing quote.
  ASSERT_TRUE(RE2::PartialMatch(page.body, "encparam: '(.*?)'", &enc));
  EXPECT_NE(page.body.find("<dt class=\"line-left\">"), std::string::npos);
  EXPECT_NE(page.body.find("class=\"cmp_comment\""), std::string::npos);

  // The token is escaped because it travels in the query string, where characters such as "+" or
  // "=" would change its meaning.
  auto summary = [&](const std::string& code, const std::string& freq, const std::string& token) {
    return get("/wisereport/v2/company/ajax/cF1001.aspx?cmp_cd=" + code + "&fin_typ=0&freq_typ=" + freq +
               "&encparam=" + http::escape(token))
        .body;
  };
  const std::string y = summary("005930", "Y", enc);
  // The placeholder table comes first, then the real one.
  const size_t first = y.find("<table"), second = y.find("<table", first + 1);
  // Without a second table the position would be npos and the substr below would throw.
  ASSERT_NE(second, std::string::npos);
  // The figure marks the placeholder, so a parser that takes the first table it meets would report
  // these numbers as the company's own.
  EXPECT_NE(y.substr(first, second - first).find("3,320"), std::string::npos);
  const std::string real = y.substr(second);
  for (const char* title : {"매출액", "영업이익(발표기준)", "당기순이익", "ROE(%)", "ROA(%)", "부채비율",
                            "현금배당수익률", "EPS(원)", "PER(배)", "PBR(배)", "발행주식수(보통주)"}) {
    // The title must fill the end of its cell, since the check includes the bracket before it and
    // the closing tag after it.
    EXPECT_NE(real.find(std::string(">") + title + "</th>"), std::string::npos) << title;
  }
  // Estimated years carry "(E)" and reported ones do not, so a reader can keep forecasts apart
  // from results by the column heading.
  EXPECT_NE(real.find("2026/12(E)"), std::string::npos);
  EXPECT_NE(real.find("2025/12<br/>"), std::string::npos);
  EXPECT_NE(real.find("colspan=\"8\">연간"), std::string::npos);
  EXPECT_NE(real.find("bgE"), std::string::npos);
  size_t rows = 0;
  for (size_t p = real.find("<tr><th class=\"bg txt"); p != std::string::npos;
       p = real.find("<tr><th class=\"bg txt", p + 1))
    ++rows;
  EXPECT_EQ(rows, 33u);
  EXPECT_NE(summary("005930", "A", enc).find("분기"), std::string::npos);
  // A wrong token yields an empty body rather than an error text, so a client must treat an empty
  // answer as a sign to fetch a fresh token.
  EXPECT_EQ(summary("005930", "Y", "wrong"), "");
  // The second service accepts the token taken from the first one's page and returns the same
  // bytes as y.
  EXPECT_EQ(get("/naver_companyinfo/v1/company/ajax/cF1001.aspx?cmp_cd=005930&fin_typ=0&freq_typ=Y&encparam=" +
                http::escape(enc))
                .body,
            y);

  auto unknown = get("/wisereport/v2/company/c1010001.aspx?cmp_cd=999999");
  // The page still arrives for an unknown code, but without the figures block and with a message
  // in its place.
  EXPECT_EQ(unknown.body.find("<dt class=\"line-left\">"), std::string::npos);
  EXPECT_NE(unknown.body.find("해당 자료가 없습니다."), std::string::npos);
}

TEST_F(Endpoints, NaverItemPageTable) {
  auto r = get("/naver_finance/item/main.naver?code=005930");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.charset(), "euc-kr");
  const std::string text = r.text();
  EXPECT_NE(text.find("<div class=\"section cop_analysis\">"), std::string::npos);
  EXPECT_NE(text.find("summary=\"기업실적분석에 관한표이며"), std::string::npos);
  // The table has four annual columns followed by six quarterly ones, so a reader must use these
  // spans to tell a year from a quarter.
  EXPECT_NE(text.find("colspan=\"4\"><strong>최근 연간 실적</strong>"), std::string::npos);
  EXPECT_NE(text.find("colspan=\"6\"><strong>최근 분기 실적</strong>"), std::string::npos);
  EXPECT_NE(text.find("2026.12(E)"), std::string::npos);
  EXPECT_NE(text.find("<strong>ROE(지배주주)</strong>"), std::string::npos);
  // The older .nhn address is served as well, and an unknown code is marked by the noinfo class.
  EXPECT_NE(get("/naver_finance/item/main.nhn?code=999999").text().find("class=\"noinfo\""), std::string::npos);
}

// Two markets built from the same seed on the same day answer with the same bytes.
TEST_F(Endpoints, SameSeedSameBytes) {
  // Only the day is set, exactly as in SetUpTestSuite, so both markets take the same default seed.
  ServerOptions o;
  o.world.today = core::make_date(2026, 12, 21);
  SampleMarket other(o);
  other.start();
  for (const std::string path :
       {"/naver_fchart/sise.nhn?symbol=005930&timeframe=day&count=300&requestType=0",
        "/naver_api/siseJson.naver?symbol=990001&requestType=1&startTime=20200101&endTime=20261231&timeframe=day",
        "/yahoo_chart/v8/finance/chart/ZXAAB?period1=0&period2=1900000000&interval=1d",
        "/krx_cache/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/2026-12-19.csv",
        "/naver_finance/api/sise/etfItemList.nhn",
        "/naver_stock_api/stock/exchange/NYSE/marketValue?page=3&pageSize=60",
        "/wikipedia/wiki/List_of_S%26P_500_companies"}) {
    http::Options h;
    // Needed for the Wikipedia path, which answers 403 without it.
    h.headers = {{"User-Agent", UA}};
    // The shared market may have served many requests from other tests while the other one is
    // fresh, so equal bodies also show that earlier requests do not alter an answer.
    const auto a = http::get(market_->address() + path, h), b = http::get(other.address() + path, h);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, b.body) << path;
    // Two empty bodies would compare equal, so the content is checked separately.
    EXPECT_FALSE(a.body.empty()) << path;
  }
}
