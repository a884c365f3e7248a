// Daily bars of the live reader against loopback stand-ins of Naver's chart endpoints and the
// Yahoo chart API, with the quirks and error bodies the services are known to send.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "market_data/live_detail.h"
#include "tests/market_data/live_fixture.h"

namespace {

using core::make_date;
using livetest::column;
using livetest::error_text;
using livetest::LiveFixture;

const std::string NAME_CP949 = "\xbb\xef\xbc\xba\xc0\xfc\xc0\xda";  // 삼성전자

// The XML list as the endpoint sends it: EUC-KR prolog, both item spellings, two halted days.
const std::string XML_005930 =
    "<?xml version=\"1.0\" encoding=\"EUC-KR\" ?>\n<protocol>\n"
    "<chartdata symbol=\"005930\" name=\"" +
    NAME_CP949 +
    "\" count=\"6\" timeframe=\"day\" precision=\"0\" origintime=\"19900103\">\n"
    "<item data=\"20210409|83000|84000|82500|83600|1000\" />\n"
    "<item data=\"20210412|83600|83900|82800|83200|900\"/>\n"
    "<item data=\"20210413|0|0|0|83200|0\" />\n"
    "<item data=\"20210414|0|0|0|83200|0\" />\n"
    "<item data=\"20210415|83500|84200|83300|84000|1200\" />\n"
    "<item data=\"20210416|84000|84500|83800|84100|800\" />\n"
    "</chartdata>\n</protocol>\n";

// The date-range text: single-quoted header, blank and tab lines, rows ending "],".
std::string sise_json(const std::string& tail) {
  return " [['날짜', '시가', '고가', '저가', '종가', '거래량', '외국인소진율'],\n\n\t\t\n"
         "[\"20200214\", 60900, 61900, 60200, 61800, 13276067, 57.19],\n\n"
         "[\"20200217\", 61600, 62000, 61200, 61500, 8740596, 57.18],\n\n"
         "[\"20200218\", 60800, 60900, 59700, 59800, 16674266, 57.14]" +
         tail;
}

class NaverBarsTest : public LiveFixture {};

TEST_F(NaverBarsTest, XmlBarsInRangeWithHaltedDaysRepaired) {
  srv.server().Get("/naver_fchart/sise.nhn", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, XML_005930, "text/xml;charset=EUC-KR");
  });
  start();
  auto b = reader.daily("005930", make_date(2021, 4, 12), make_date(2021, 4, 15));
  ASSERT_EQ(b.dates.size(), 4u);
  EXPECT_EQ(b.dates.front(), make_date(2021, 4, 12));
  EXPECT_EQ(b.dates.back(), make_date(2021, 4, 15));
  EXPECT_EQ(column(b, "Open"), (std::vector<double>{83600, 83200, 83200, 83500}));
  EXPECT_EQ(column(b, "High"), (std::vector<double>{83900, 83200, 83200, 84200}));
  EXPECT_EQ(column(b, "Low"), (std::vector<double>{82800, 83200, 83200, 83300}));
  EXPECT_EQ(column(b, "Close"), (std::vector<double>{83200, 83200, 83200, 84000}));
  EXPECT_EQ(column(b, "Volume"), (std::vector<double>{900, 0, 0, 1200}));

  auto req = requests("/naver_fchart/sise.nhn");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].param("symbol"), "005930");
  EXPECT_EQ(req[0].param("timeframe"), "day");
  EXPECT_EQ(req[0].param("requestType"), "0");
  // Enough bars to reach back to the start date.
  long days = (LiveFixture::today() - make_date(2021, 4, 12)).count();
  EXPECT_GE(std::stol(req[0].param("count")), days);
  EXPECT_TRUE(requests("/naver_api").empty());  // no fallback needed
}

TEST_F(NaverBarsTest, FallsBackToTheDateRangeEndpointWhenTheXmlFails) {
  struct Case {
    const char* label;
    int status;
    std::string xml_body;
    std::string tail;  // how the array text closes
  };
  const Case cases[] = {
      {"server error", 503, "Service Unavailable", "],\n]\n"},
      {"HTML page", 200, "<!DOCTYPE html><html><body>점검 중</body></html>", "]]\n"},
      {"truncated XML", 200, XML_005930.substr(0, XML_005930.size() / 2), "],\n\n]"},
  };
  std::atomic<size_t> current{0};
  srv.server().Get("/naver_fchart/sise.nhn", [&](const httplib::Request&, httplib::Response& res) {
    const Case& c = cases[current];
    reply(res, c.status, c.xml_body, c.status == 200 ? "text/xml" : "text/plain");
  });
  srv.server().Get("/naver_api/siseJson.naver", [&](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, sise_json(cases[current].tail), "text/plain;charset=UTF-8");
  });
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    current = i;
    auto b = reader.daily("005930", make_date(2020, 2, 14), make_date(2020, 2, 17));
    ASSERT_EQ(b.dates.size(), 2u);
    EXPECT_EQ(b.dates[0], make_date(2020, 2, 14));
    EXPECT_EQ(column(b, "Close"), (std::vector<double>{61800, 61500}));
    EXPECT_EQ(column(b, "Volume"), (std::vector<double>{13276067, 8740596}));
  }
  auto asked = requests("/naver_api/siseJson.naver");
  ASSERT_EQ(asked.size(), std::size(cases));
  EXPECT_EQ(asked[0].param("symbol"), "005930");
  EXPECT_EQ(asked[0].param("startTime"), "20200214");
  EXPECT_EQ(asked[0].param("endTime"), "20200217");
  EXPECT_EQ(asked[0].param("requestType"), "1");
}

TEST_F(NaverBarsTest, UnknownCodeGivesEmptyBarsAfterEveryShapeAnswersEmpty) {
  srv.server().Get("/naver_fchart/sise.nhn", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200,
          "<?xml version=\"1.0\" encoding=\"EUC-KR\" ?><protocol><chartdata symbol=\"999999\" name=\"\" count=\"0\" "
          "timeframe=\"day\" precision=\"0\" origintime=\"\"></chartdata></protocol>",
          "text/xml");
  });
  srv.server().Get("/naver_api/siseJson.naver", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, "\n [['날짜', '시가', '고가', '저가', '종가', '거래량', '외국인소진율']\n]\n", "text/plain");
  });
  srv.server().Get("/naver_mobile/front-api/external/chart/domestic/info",
                   [](const httplib::Request&, httplib::Response& res) { reply(res, 200, "", "text/plain"); });
  start();
  EXPECT_TRUE(reader.daily("999999", make_date(2024, 1, 1), make_date(2024, 6, 30)).empty());
  EXPECT_EQ(requests("/naver_fchart").size(), 1u);
  EXPECT_EQ(requests("/naver_api").size(), 1u);
  EXPECT_EQ(requests("/naver_mobile").size(), 1u);
}

TEST_F(NaverBarsTest, EveryEndpointFailingIsAnErrorNamingTheCauses) {
  srv.server().Get("/naver_fchart/sise.nhn",
                   [](const httplib::Request&, httplib::Response& res) { reply(res, 503, "busy", "text/plain"); });
  srv.server().Get("/naver_api/siseJson.naver", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, sise_json(""), "text/plain");  // cut right after a row's closing bracket
  });
  srv.server().Get("/naver_mobile/front-api/external/chart/domestic/info",
                   [](const httplib::Request&, httplib::Response& res) {
                     reply(res, 200, "<html><head><title>로그인</title></head></html>", "text/html");
                   });
  start();
  std::string e = error_text([&] { reader.daily("005930", make_date(2020, 2, 14), make_date(2020, 2, 18)); });
  EXPECT_TRUE(e.starts_with("국내 시세(005930)를 가져오지 못했습니다: ")) << e;
  EXPECT_NE(e.find("서버 오류 (HTTP 503)"), std::string::npos) << e;
  EXPECT_NE(e.find("중간에 끊겼습니다"), std::string::npos) << e;
  EXPECT_NE(e.find("HTML"), std::string::npos) << e;
}

// Each number cell of the XML list reads as strtod reads the whole (trimmed) cell; a cell it
// cannot take drops the item.
TEST(NaverChartXml, CellsReadAsStrtodReadsThem) {
  const char* cells[] = {"45040",
                         "-0",
                         "0",
                         "007",
                         "123456789012345",
                         "1234567890123456789012",
                         "45040.5",
                         "0.1",
                         "-2.675",
                         "5.",
                         ".5",
                         "-.5",
                         "1e3",
                         "+5",
                         "0x10",
                         " 12 ",
                         "\t7\t",
                         "\n8",
                         "",
                         "-",
                         "1.2.3",
                         "12a",
                         "inf",
                         "nan",
                         "1.7976931348623157e309",
                         "4.9e-330",
                         "99999999999999999999.999999"};
  for (const char* cell : cells) {
    SCOPED_TRACE(std::string("cell [") + cell + "]");
    const std::string xml = "<chartdata symbol=\"005930\">\n<item data=\"20210409|" + std::string(cell) +
                            "|84000|82500|83600|1000\" />\n</chartdata>";
    std::string t(cell);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    t.erase(0, t.find_first_not_of(" \t") == std::string::npos ? t.size() : t.find_first_not_of(" \t"));
    char* end = nullptr;
    const double want = std::strtod(t.c_str(), &end);
    const bool takes = !t.empty() && end == t.c_str() + t.size();
    if (!takes) {
      EXPECT_THROW(market_data::live::naver_xml_bars(xml, make_date(2021, 1, 1), make_date(2021, 12, 31)),
                   std::runtime_error);
      continue;
    }
    const auto b = market_data::live::naver_xml_bars(xml, make_date(2021, 1, 1), make_date(2021, 12, 31));
    ASSERT_EQ(b.dates.size(), 1u);
    const double got = column(b, "Open")[0];
    EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0 || (std::isnan(got) && std::isnan(want)))
        << got << " vs " << want;
  }
}

TEST(NaverChartXml, TheDataAttributeCountsOnlyInsideItsOwnTag) {
  const std::string xml =
      "<chartdata symbol=\"005930\">\n"
      "<item />\n"  // no data: the next tag's attribute is not this item's
      "<item data=\"20210409|1|2|0.5|1.5|10\" />\n"
      "<item data=\"2021041|1|2|0.5|1.5|10\" />\n"  // not a date: skipped
      "<item data=\"20210412|1|2|0.5|1.5\" />\n"    // five fields: skipped
      "<item data=\"20210413|1|2|0.5|1.5|10|7|8\" />\n"
      "<item data=\"20210230|1|2|1|1|10\" />\n"  // no such day: skipped
      "<item data=\"20210414|1|2|1|1|10|7\" />\n"
      "<item data=\"20210415|-0|2|1|1|123456789012345\" />\n"
      "</chartdata>";
  const auto b = market_data::live::naver_xml_bars(xml, make_date(2021, 1, 1), make_date(2021, 12, 31));
  ASSERT_EQ(b.dates.size(), 4u);
  EXPECT_EQ(b.dates[0], make_date(2021, 4, 9));
  EXPECT_EQ(b.dates[1], make_date(2021, 4, 13));
  EXPECT_EQ(b.dates[2], make_date(2021, 4, 14));
  EXPECT_EQ(b.dates[3], make_date(2021, 4, 15));
  EXPECT_EQ(column(b, "Volume"), (std::vector<double>{10, 10, 10, 123456789012345}));
  EXPECT_TRUE(std::signbit(column(b, "Open")[3]));
}

// ---------------------------------------------------------------------------------------------

// The AAPL capture's shape, with a null bar, a live bar stamped in the evening (New York) of the
// last day, and a bar past period2.
const std::string YAHOO_AAPL = R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":"AAPL","exchangeName":"NMS",
 "gmtoffset":-14400,"timezone":"EDT","exchangeTimezoneName":"America/New_York","regularMarketPrice":333.69,
 "priceHint":2,"dataGranularity":"1d","range":""},
 "timestamp":[1577975400,1578061800,1578321000,1578407400,1578443400,1578493800],
 "indicators":{"quote":[{
   "low":[73.79750061035156,null,73.1875,74.37000274658203,74.1,75.0],
   "volume":[135480400,null,118387200,108872000,5000,1],
   "close":[75.0875015258789,null,74.94999694824219,74.59750366210938,74.6200008392334,76.0],
   "high":[75.1500015258789,null,75.2249984741211,75.2249984741211,75.3,76.5],
   "open":[74.05999755859375,null,73.44750213623047,74.95999908447266,74.9,75.5]}],
  "adjclose":[{"adjclose":[72.27154541015625,null,72.13,71.80,71.82,73.0]}]},
 "events":{"dividends":{"1604673000":{"amount":0.205,"date":1604673000}}}}],
 "error":null}})";

class YahooBarsTest : public LiveFixture {};

TEST_F(YahooBarsTest, BarsByNewYorkDateWithGapsDroppedAndTheLiveBarKeptOnce) {
  srv.server().Get(R"(/yahoo_chart/v8/finance/chart/AAPL)", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, YAHOO_AAPL, "application/json;charset=utf-8");
  });
  start();
  auto b = reader.daily("AAPL", make_date(2020, 1, 2), make_date(2020, 1, 7));
  ASSERT_EQ(b.dates.size(), 3u);
  EXPECT_EQ(b.dates[0], make_date(2020, 1, 2));
  EXPECT_EQ(b.dates[1], make_date(2020, 1, 6));  // 2020-01-03 was all null
  EXPECT_EQ(b.dates[2], make_date(2020, 1, 7));
  // Rounded by priceHint; the 19:30 New York bar (00:30 UTC next day) replaces the day's first.
  EXPECT_EQ(column(b, "Open"), (std::vector<double>{74.06, 73.45, 74.9}));
  EXPECT_EQ(column(b, "Close"), (std::vector<double>{75.09, 74.95, 74.62}));
  EXPECT_EQ(column(b, "Low"), (std::vector<double>{73.8, 73.19, 74.1}));
  EXPECT_EQ(column(b, "Volume"), (std::vector<double>{135480400, 118387200, 5000}));
  EXPECT_DOUBLE_EQ(column(b, "Adj Close")[0], 72.27154541015625);

  auto req = requests("/yahoo_chart/");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].param("period1"), "1577923200");  // 2020-01-02 00:00 UTC
  EXPECT_EQ(req[0].param("period2"), "1578441600");  // 2020-01-08 00:00 UTC (exclusive)
  EXPECT_EQ(req[0].param("interval"), "1d");
  EXPECT_TRUE(req[0].header("User-Agent").starts_with("Mozilla/5.0 (")) << req[0].header("User-Agent");
}

TEST_F(YahooBarsTest, ClassSharesAreRequestedInTheChartApisForm) {
  srv.server().Get(R"(/yahoo_chart/v8/finance/chart/BRK-B)", [](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, YAHOO_AAPL, "application/json");
  });
  start();
  for (const char* t : {"BRK.B", "brk/b", "BRK-B"})
    EXPECT_EQ(reader.daily(t, make_date(2020, 1, 2), make_date(2020, 1, 7)).dates.size(), 3u) << t;
}

TEST_F(YahooBarsTest, ErrorBodiesMapToEmptyBarsOrClearErrors) {
  struct Case {
    const char* ticker;
    int status;
    std::string type;
    std::string body;
    std::string error;  // empty: empty bars expected
  };
  const Case cases[] = {
      {"GONE", 404, "application/json",
       R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})",
       ""},
      {"EARLY", 400, "application/json",
       R"({"chart":{"result":null,"error":{"code":"Bad Request","description":"Data doesn't exist for startDate = 1565827200, endDate = 1596153600"}}})",
       ""},
      {"QUIET", 200, "application/json",
       R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":"QUIET"},"indicators":{"quote":[{}]}}],"error":null}})",
       ""},
      {"BUSY", 429, "text/plain", "Too Many Requests", "요청을 제한했습니다 (HTTP 429)"},
      {"EDGE", 200, "text/plain", "Edge: Too Many Requests", "요청을 제한했습니다"},
      {"DOWN", 200, "text/html", "<html><body><h1>Will be right back...</h1></body></html>", "HTML 페이지"},
      {"CUT", 200, "application/json", YAHOO_AAPL.substr(0, 200), "올바른 JSON이 아닙니다"},
      {"FAIL", 500, "application/json",
       R"({"chart":{"result":null,"error":{"code":"Internal Server Error","description":"boom"}}})",
       "서버 오류 (HTTP 500)"},
  };
  for (const auto& c : cases) {
    srv.server().Get(std::string("/yahoo_chart/v8/finance/chart/") + c.ticker,
                     [&c](const httplib::Request&, httplib::Response& res) { reply(res, c.status, c.body, c.type); });
  }
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticker);
    if (c.error.empty()) {
      EXPECT_TRUE(reader.daily(c.ticker, make_date(2020, 1, 2), make_date(2020, 1, 7)).empty());
    } else {
      std::string e = error_text([&] { reader.daily(c.ticker, make_date(2020, 1, 2), make_date(2020, 1, 7)); });
      EXPECT_TRUE(e.starts_with(std::string("미국 시세(") + c.ticker + ")를 가져오지 못했습니다: ")) << e;
      EXPECT_NE(e.find(c.error), std::string::npos) << e;
    }
  }
}

// The chart answer read straight from a body, as the source does after the request.
market_data::Bars chart_bars(std::string body, long status = 200) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return market_data::live::yahoo_chart_bars(r, "AAPL", make_date(2020, 1, 2), make_date(2020, 1, 7));
}

std::string chart_error(const std::string& body) {
  try {
    chart_bars(body);
  } catch (const market_data::Error& e) {
    return e.what();
  }
  return "";
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// A body is refused as "not JSON" exactly when a strict JSON parser refuses it.
TEST(YahooChartAnswer, RefusedExactlyWhenNotJson) {
  std::vector<std::string> bodies = {
      YAHOO_AAPL + "x",
      YAHOO_AAPL + "}",
      YAHOO_AAPL + " \r\n\t",
      YAHOO_AAPL + YAHOO_AAPL,
      "\xEF\xBB\xBF" + YAHOO_AAPL,
      "\xEF\xBB" + YAHOO_AAPL,
      " \xEF\xBB\xBF" + YAHOO_AAPL,
      replaced(YAHOO_AAPL, "\"error\":null", "\"error\":nul"),
      replaced(YAHOO_AAPL, "\"error\":null", "\"error\":nulls"),
      replaced(YAHOO_AAPL, "\"error\":null", "\"error\":True"),
      replaced(YAHOO_AAPL, "74.05999755859375", "074.06"),
      replaced(YAHOO_AAPL, "74.05999755859375", "74."),
      replaced(YAHOO_AAPL, "74.05999755859375", ".5"),
      replaced(YAHOO_AAPL, "74.05999755859375", "+74"),
      replaced(YAHOO_AAPL, "74.05999755859375", "1e400"),
      replaced(YAHOO_AAPL, "74.05999755859375", "1e"),
      replaced(YAHOO_AAPL, "74.05999755859375", "NaN"),
      replaced(YAHOO_AAPL, "\"USD\"", "\"U\x01SD\""),
      replaced(YAHOO_AAPL, "\"USD\"", "\"U\\xSD\""),
      replaced(YAHOO_AAPL, "\"USD\"", "\"U\xff\xfeSD\""),
      replaced(YAHOO_AAPL, "\"USD\"", "'USD'"),
      replaced(YAHOO_AAPL, "\"USD\"", "\"\\u00e9\\ud55c\""),
      replaced(YAHOO_AAPL, "\"USD\"", "\"\\ud83d\\ude00\""),
      replaced(YAHOO_AAPL, "\"USD\"", "\"\\ud800\""),
      replaced(YAHOO_AAPL, "\"USD\"", "\"\\ud800\\u0041\""),
      replaced(YAHOO_AAPL, "\"USD\"", "\"\\udc00\""),
      replaced(YAHOO_AAPL, "\"currency\"", "\"\\ud800\""),
      replaced(YAHOO_AAPL, "\"currency\"", "currency"),
      replaced(YAHOO_AAPL, "75.0875015258789,", "75.0875015258789,,"),
      replaced(YAHOO_AAPL, "76.0]", "76.0,]"),
      replaced(YAHOO_AAPL, "\"range\":\"\"", "\"range\":\"\",}"),
      replaced(YAHOO_AAPL, "\"range\":\"\"", "\"range\":[[[[{}]]]]"),
      // Deep nesting (read without recursion), well formed and not.
      replaced(YAHOO_AAPL, "\"range\":\"\"", "\"range\":" + std::string(100000, '[') + std::string(100000, ']')),
      replaced(YAHOO_AAPL, "\"range\":\"\"", "\"range\":" + std::string(100000, '[') + "1," + std::string(100000, ']')),
      replaced(YAHOO_AAPL, "\"range\":\"\"",
               "\"range\":" + std::string(100, '[') + "{\"a\":[nul]}" + std::string(100, ']')),
      replaced(YAHOO_AAPL, "\"range\":\"\"", "\"range\":" + std::string(100, '[') + std::string(99, ']') + "}"),
      "",
      "   ",
      "5",
      "\"chart\"",
      "null",
      "[]",
      "{}",
      "{\"chart\":5}",
      "[1,2",
  };
  // Every cut of the answer (the answer is one object: no prefix is JSON).
  for (size_t n = 1; n < YAHOO_AAPL.size(); n += 7) bodies.push_back(YAHOO_AAPL.substr(0, n));
  // Single bytes changed throughout.
  for (size_t i = 0; i < YAHOO_AAPL.size(); i += 3)
    for (char c : {'"', '}', ']', ',', '0', ' ', 'e'}) {
      std::string b = YAHOO_AAPL;
      b[i] = c;
      bodies.push_back(b);
    }
  size_t refused = 0;
  for (const auto& body : bodies) {
    const bool json = nlohmann::json::accept(body);
    const std::string e = chart_error(body);
    const bool not_json = e.find("올바른 JSON이 아닙니다") != std::string::npos;
    refused += not_json;
    EXPECT_EQ(not_json, !json) << body << "\n" << e;
  }
  EXPECT_GT(refused, bodies.size() / 2);
}

TEST(YahooChartAnswer, KeysMetTwiceKeepTheLastAndOddMembersReadAsATreeWould) {
  // A repeated member: the later one counts.
  auto b = chart_bars(replaced(YAHOO_AAPL, "\"close\":[", "\"close\":[1,2,3,4,5,6],\"close\":["));
  EXPECT_EQ(column(b, "Close"), (std::vector<double>{75.09, 74.95, 74.62}));
  b = chart_bars(replaced(YAHOO_AAPL, "\"priceHint\":2", "\"priceHint\":2,\"priceHint\":0"));
  EXPECT_EQ(column(b, "Close"), (std::vector<double>{75, 75, 75}));
  // A fractional hint is no hint (2 decimals); fractional time stamps are cut to whole seconds.
  b = chart_bars(replaced(YAHOO_AAPL, "\"priceHint\":2", "\"priceHint\":0.0"));
  EXPECT_EQ(column(b, "Close"), (std::vector<double>{75.09, 74.95, 74.62}));
  b = chart_bars(replaced(YAHOO_AAPL, "1577975400,", "1577975400.9,"));
  EXPECT_EQ(b.dates.size(), 3u);
  // Cells that are not numbers are gaps; a time stamp that is not a number drops its bar.
  b = chart_bars(replaced(replaced(YAHOO_AAPL, "1578321000,", "\"1578321000\","), "74.05999755859375", "\"x\""));
  ASSERT_EQ(b.dates.size(), 2u);
  EXPECT_TRUE(std::isnan(column(b, "Open")[0]));
  // A time zone that is not a text counts as none: New York dates.
  b = chart_bars(replaced(YAHOO_AAPL, "\"America/New_York\"", "[\"Asia/Seoul\"]"));
  EXPECT_EQ(b.dates.size(), 3u);
  // The error text is left out when one of its members is not a text.
  EXPECT_EQ(chart_error(R"({"chart":{"result":null,"error":{"code":5,"description":"No data found"}}})"),
            "미국 시세(AAPL)를 가져오지 못했습니다: 시세 응답에 chart.result가 없습니다");
  EXPECT_TRUE(chart_bars(R"({"chart":{"result":null,"error":{"code":"x","description":"No data found"}}})").empty());
  // A result that is not an object, and one without time stamps: no bars.
  EXPECT_TRUE(chart_bars(R"({"chart":{"result":[7]}})").empty());
  EXPECT_EQ(chart_error(R"({"chart":{"result":[{"timestamp":[1],"indicators":{"quote":[]}}]}})"),
            "미국 시세(AAPL)를 가져오지 못했습니다: 시세 응답에 indicators.quote가 없습니다");
  // Stamps out of order: the bars are put in date order, the day's later bar still winning.
  b = chart_bars(replaced(YAHOO_AAPL, "[1577975400,1578061800,1578321000,", "[1578321000,1578061800,1577975400,"));
  EXPECT_EQ(b.dates, (std::vector<core::Date>{make_date(2020, 1, 2), make_date(2020, 1, 6), make_date(2020, 1, 7)}));
  EXPECT_EQ(column(b, "Close"), (std::vector<double>{74.95, 75.09, 74.62}));
  // White space anywhere between the cells, and nulls among them, read as the plain form.
  std::string spaced;
  for (char ch : YAHOO_AAPL)
    spaced += ch == ',' ? std::string(" \n,\t ") : ch == '[' ? std::string("[ \r") : std::string(1, ch);
  EXPECT_EQ(column(chart_bars(spaced), "Close"), column(chart_bars(YAHOO_AAPL), "Close"));
  b = chart_bars(replaced(YAHOO_AAPL, "74.05999755859375", " null "));
  ASSERT_EQ(b.dates.size(), 3u);
  EXPECT_TRUE(std::isnan(column(b, "Open")[0]));
  // No adjusted closes: five columns.
  b = chart_bars(replaced(YAHOO_AAPL, "\"adjclose\":[{\"adjclose\"", "\"adjclose\":[{\"other\""));
  EXPECT_EQ(b.columns.size(), 5u);
}

// Every cell reads as the exact nearest double of its text, time stamps as whole seconds: plain
// decimals of every length (the chart's float32-looking prices, 53 bits and beyond), signs and
// zeros, exponents, and cells a few bytes before the end of the body.
TEST(YahooChartAnswer, CellsReadAsTheNearestDouble) {
  const char* cells[] = {"0",
                         "-0",
                         "7",
                         "73461042",
                         "135480400",
                         "0.5",
                         "-0.205",
                         "66.75",
                         "65.83000183105469",
                         "164.91000366210938",
                         "0.30000001192092896",
                         "9007199254740993",
                         "9007199254740992.5",
                         "18446744073709551615",
                         "1234567890123456789",
                         "12345678901234567890",
                         "0.1234567890123456789",
                         "1.7976931348623157e308",
                         "4.9e-324",
                         "1E+2",
                         "123456789.12345678",
                         "99999999.99999999",
                         "100000000",
                         "123456789012345",
                         "1234567890123456",
                         "12345678.1234567",
                         "-12345678.12345678",
                         "0.000000000000001",
                         "1.0000000000000002"};
  for (const char* cell : cells) {
    SCOPED_TRACE(cell);
    const double want = std::strtod(cell, nullptr);
    // The volume column is not rounded to the price hint; the cell stands last in the body too.
    const std::string body = replaced(YAHOO_AAPL, "135480400", cell);
    const auto b = chart_bars(body);
    ASSERT_EQ(b.dates.size(), 3u);
    const double got = column(b, "Volume")[0];
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " vs " << want;
    const std::string tail =
        "{\"chart\":{\"result\":[{\"timestamp\":[1577975400],\"indicators\":{\"quote\":[{\"close\":[1]," +
        std::string("\"volume\":[") + cell + "]}]}}]}}";
    const auto t = chart_bars(tail);
    ASSERT_EQ(t.dates.size(), 1u);
    const double at_end = column(t, "Volume")[0];
    EXPECT_EQ(std::memcmp(&at_end, &want, sizeof at_end), 0) << at_end << " vs " << want;
  }
  // Time stamps: whole seconds of any length a day can have; fractions cut.
  for (const auto& [stamp, day] :
       std::vector<std::pair<std::string, core::Date>>{{"1577975400", make_date(2020, 1, 2)},
                                                       {"1577975400.999", make_date(2020, 1, 2)},
                                                       {"1.5779754e9", make_date(2020, 1, 2)},
                                                       {"0001577975400", core::Date{}}}) {
    SCOPED_TRACE(stamp);
    const std::string body = replaced(YAHOO_AAPL, "1577975400,", stamp + ",");
    if (day == core::Date{}) {
      EXPECT_NE(chart_error(body).find("올바른 JSON이 아닙니다"), std::string::npos);
      continue;
    }
    const auto b = chart_bars(body);
    ASSERT_FALSE(b.dates.empty());
    EXPECT_EQ(b.dates[0], day);
  }
}

TEST(LiveCodes, KoreanListingCodesAndUsTickers) {
  for (const char* c : {"005930", "069500", "0126Z0", "00680K", "0001A0"})
    EXPECT_TRUE(market_data::is_krx_listing_code(c)) << c;
  for (const char* c : {"5930", "0059300", "AAPL", "0126I0", "00593A", "BRK-B", ""})
    EXPECT_FALSE(market_data::is_krx_listing_code(c)) << c;
  const std::pair<const char*, const char*> tickers[] = {
      {"BRK.B", "BRK-B"}, {"BF.B", "BF-B"}, {"BRK/B", "BRK-B"}, {" brk b ", "BRK-B"}, {"AAPL", "AAPL"}};
  for (const auto& [in, want] : tickers) EXPECT_EQ(market_data::us_ticker(in), want) << in;
}

}  // namespace
