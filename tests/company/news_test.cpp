/*
 * Checks how core::get_recent_news turns Naver's grouped JSON and, for US tickers, Yahoo's list
 * into NewsItem records, and how korean_time_of rewrites time strings. The News fixture adds a
 * canned Naver reply to the inherited loopback server and records what the last request carried. A
 * test therefore registers its route, calls the core function and only then reads the recorded
 * fields. The failure cases start servers of their own and point the sources at them. The time
 * table at the end calls the conversion directly and needs no server.
 */
#include "company/news.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/company/company_fixture.h"

namespace {

using companytest::ScriptedYahoo;
using companytest::seconds_since;
using nlohmann::json;

// Puts n into the id, the office name and the link, so a field taken from the wrong entry shows up
// in a comparison. The body is sent as null.
json item(const std::string& title, const std::string& datetime, int n) {
  return {
      {"id", std::to_string(n)}, {"officeName", "언론사" + std::to_string(n)},
      {"datetime", datetime},    {"title", title},
      {"body", nullptr},         {"mobileNewsUrl", "https://n.news.naver.com/mnews/article/029/" + std::to_string(n)}};
}

// Numbers run on across the groups: entry 2 of the second group is 1 * 5 + 2 = 7. The order after
// the groups are joined can thus be checked by title alone.
json two_groups_of_five() {
  json groups = json::array();
  for (int g = 0; g < 2; ++g) {
    json items = json::array();
    for (int i = 0; i < 5; ++i)
      items.push_back(item("[샘플] 기사 " + std::to_string(g * 5 + i), "202405171530", g * 5 + i));
    // The nested braces build an object, because each inner pair starts with a string; groups
    // itself stays an array of two such objects.
    groups.push_back({{"total", 5}, {"items", items}});
  }
  return groups;
}

class News : public companytest::CompanyTest {
 protected:
  // The handler holds body and status by value because it runs after this method has returned. A
  // body that is a JSON string goes out as its raw text, without quotes; anything else is
  // serialized.
  void naver_news(const std::string& symbol, json body, int status = 200) {
    server.server().Get("/naver_mobile/api/news/stock/" + symbol,
                        [this, body, status](const httplib::Request& req, httplib::Response& res) {
                          ++calls;
                          page_size = req.get_param_value("pageSize");
                          page = req.get_param_value("page");
                          agent = req.get_header_value("User-Agent");
                          res.status = status;
                          res.set_content(body.is_string() ? body.get<std::string>() : body.dump(), "application/json");
                        });
  }
  // Raised on the server's thread and read on the test's, hence atomic.
  std::atomic<int> calls{0};
  // Each request overwrites these, so they describe the last one only. Read them after the client
  // call has returned.
  std::string page_size, page, agent;
};

TEST_F(News, TwoGroupsCutAtTheLimit) {
  naver_news("005930", two_groups_of_five());
  auto news = core::get_recent_news(core::StockCode("005930"));
  // Ten entries are offered and no limit is passed: the default of 8 takes all five of the first
  // group and three of the second.
  ASSERT_EQ(news.size(), 8u);
  for (size_t i = 0; i < news.size(); ++i) {
    EXPECT_EQ(news[i].title, "[샘플] 기사 " + std::to_string(i));
    EXPECT_EQ(news[i].source, "언론사" + std::to_string(i));
    EXPECT_EQ(news[i].url, "https://n.news.naver.com/mnews/article/029/" + std::to_string(i));
    EXPECT_EQ(news[i].datetime, "2024-05-17 15:30");
  }
  // These belong to the first request. They have to be checked before the call with limit 3 below,
  // which writes them anew.
  EXPECT_EQ(page_size, "8");
  EXPECT_EQ(page, "1");
  EXPECT_EQ(agent, "Mozilla/5.0");
  EXPECT_EQ(core::get_recent_news(core::StockCode("005930"), 3).size(), 3u);
  EXPECT_TRUE(core::get_recent_news(core::StockCode("005930"), 0).empty());
  EXPECT_EQ(calls, 2);  // nothing cached; limit 0 asks nothing
}

TEST_F(News, FieldsOfOneItem) {
  struct Case {
    json in;
    core::NewsItem out;
  };
  // The expected values follow the member order title, url, source, datetime. Entities are decoded
  // once, and neither the decoded <속보> nor the bare "<" may then be removed as a tag. A 14-digit
  // time loses its seconds, a 10-digit one is too short to convert and stays as it is, and an
  // empty object still yields an entry with four empty strings.
  const Case cases[] = {
      {item("R&amp;D 투자 &quot;확대&quot; &lt;속보&gt; a < b", "202405171530", 1),
       {"R&D 투자 \"확대\" <속보> a < b", "https://n.news.naver.com/mnews/article/029/1", "언론사1",
        "2024-05-17 15:30"}},
      {item("시간이 긴 기사", "20240517153045", 2),
       {"시간이 긴 기사", "https://n.news.naver.com/mnews/article/029/2", "언론사2", "2024-05-17 15:30"}},
      {item("시간이 짧은 기사", "2024051715", 3),
       {"시간이 짧은 기사", "https://n.news.naver.com/mnews/article/029/3", "언론사3", "2024051715"}},
      {json::object(), {"", "", "", ""}},
  };
  json items = json::array();
  for (const Case& c : cases) items.push_back(c.in);
  // The second group has no "items" key; it must add nothing and must not spoil the first group.
  naver_news("005930", json::array({{{"items", items}}, {{"total", 0}}}));
  // The limit lies above the four entries, so none is cut and the indexes match those of cases.
  auto news = core::get_recent_news(core::StockCode("005930"), 10);
  ASSERT_EQ(news.size(), std::size(cases));
  for (size_t i = 0; i < news.size(); ++i) {
    EXPECT_EQ(news[i].title, cases[i].out.title);
    EXPECT_EQ(news[i].url, cases[i].out.url);
    EXPECT_EQ(news[i].source, cases[i].out.source);
    EXPECT_EQ(news[i].datetime, cases[i].out.datetime);
  }
}

TEST_F(News, FailuresGiveAnEmptyList) {
  struct Case {
    const char* name;
    // A plain literal here becomes a JSON string holding that text; it is not parsed. That lets
    // the table carry HTML next to well-formed JSON of the wrong shape.
    json body;
    int status;
  };
  const Case cases[] = {
      {"5xx", "[]", 502},
      {"400", R"({"code":"BadRequest"})", 400},
      {"html", "<html><body>점검 중</body></html>", 200},
      {"object", R"({"items":[]})", 200},
      {"empty", "[]", 200},
      {"items not a list", R"([{"items":{"a":1}}])", 200},
  };
  for (const Case& c : cases) {
    testsupport::LoopbackServer s;
    // Capturing c by reference works because the table outlives the server, which ends with each
    // turn of the loop.
    s.server().Get("/naver_mobile/api/news/stock/005930", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body.get<std::string>(), "application/json");
    });
    s.start();
    sources::point_all_at(s.base());
    EXPECT_TRUE(core::get_recent_news(core::StockCode("005930")).empty()) << c.name;
  }

  // Has to be set before the stalled call. The bound of 2.0 seconds below leaves room above 0.4
  // for a slow machine.
  core::detail::set_naver_timeout_for_tests(0.4);
  testsupport::LoopbackServer stalled;
  stalled.server().Get(R"(/naver_mobile/.*)", [&](const httplib::Request&, httplib::Response&) { stalled.stall(); });
  stalled.start();
  sources::point_all_at(stalled.base());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(core::get_recent_news(core::StockCode("005930")).empty());
  EXPECT_LT(seconds_since(t0), 2.0);
}

TEST_F(News, UsTickerUsesItsNaverSymbolThenYahoo) {
  // The lookup maps AAPL to AAPL.O, and the news route exists under that symbol only, so getting
  // three entries proves the mapped symbol was used.
  json_at("/naver_ac/ac", R"({"items":[{"code":"AAPL","nationCode":"USA","reutersCode":"AAPL.O"}]})");
  naver_news("AAPL.O", two_groups_of_five());
  auto news = core::get_recent_news(core::StockCode("AAPL"), 3);
  ASSERT_EQ(news.size(), 3u);
  EXPECT_EQ(news[0].title, "[샘플] 기사 0");

  // Naver has nothing for MSFT: the Yahoo news of the ticker.
  auto yahoo = std::make_shared<ScriptedYahoo>();
  // Covers both shapes Yahoo sends: fields nested under "content" and fields at the top level. The
  // link is the canonical one if it has text, otherwise the click-through one; the flat entry's
  // empty canonical url counts as absent. The fourth entry must fall to the limit of 3.
  yahoo->news_lists["MSFT"] = json::parse(R"([
    {"id":"1","content":{"title":"Nested with canonical","pubDate":"2025-10-29T19:23:00Z",
      "provider":{"displayName":"Barrons.com"},"canonicalUrl":{"url":"https://example.test/a"},"clickThroughUrl":null}},
    {"id":"2","content":{"title":"Nested with click-through only","pubDate":"2025-10-29T20:33:56Z",
      "provider":{"displayName":"Yahoo Finance"},"clickThroughUrl":{"url":"https://example.test/b"}}},
    {"title":"Flat entry","canonicalUrl":{"url":""},"clickThroughUrl":{"url":"https://example.test/c"}},
    {"title":"Beyond the limit"}])");
  core::set_yahoo_client(yahoo);
  // Registered under the bare ticker, since the lookup reply names AAPL only. The empty list is
  // what sends the request on to Yahoo.
  naver_news("MSFT", json::array());
  auto us = core::get_recent_news(core::StockCode("MSFT"), 3);
  ASSERT_EQ(us.size(), 3u);
  EXPECT_EQ(us[0].title, "Nested with canonical");
  EXPECT_EQ(us[0].url, "https://example.test/a");
  EXPECT_EQ(us[0].source, "Barrons.com");
  EXPECT_EQ(us[0].datetime, "2025-10-30 04:23");  // UTC shown in Korean time
  EXPECT_EQ(us[1].url, "https://example.test/b");
  EXPECT_EQ(us[1].datetime, "2025-10-30 05:33");
  EXPECT_EQ(us[2].title, "Flat entry");
  EXPECT_EQ(us[2].url, "https://example.test/c");
  EXPECT_EQ(us[2].source, "");
  EXPECT_EQ(us[2].datetime, "");
  // One request, made with the ticker as the caller gave it.
  EXPECT_EQ(yahoo->news_calls, std::vector<std::string>{"MSFT"});

  // No Yahoo client, or one that fails: empty.
  core::set_yahoo_client(nullptr);
  EXPECT_TRUE(core::get_recent_news(core::StockCode("MSFT")).empty());
  core::set_yahoo_client(std::make_shared<ScriptedYahoo>());
  EXPECT_TRUE(core::get_recent_news(core::StockCode("MSFT")).empty());
}

// Yahoo's times carry their zone; every news time is shown in Korean time, whatever the
// machine's own zone.
TEST(NewsTime, ConvertedToKoreanTime) {
  // An offset is first taken off to reach UTC, then nine hours are added: 10:05 at -0430 is 14:35
  // UTC and so 23:35, and 20:33 at -0500 is 01:33 UTC of the next day and so 10:33. Impossible
  // dates or hours, unknown month or zone names and a date without a time come back unchanged.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-10-29T20:33:56Z", "2025-10-30 05:33"},  // across midnight
      {"2025-10-29T10:05:00.123Z", "2025-10-29 19:05"},
      {"2025-10-29T10:05", "2025-10-29 19:05"},           // no zone: UTC
      {"2025-10-29T10:05:00+09:00", "2025-10-29 10:05"},  // already Korean time
      {"2025-10-29T10:05:00-0430", "2025-10-29 23:35"},
      {"2024-12-31T15:00:00Z", "2025-01-01 00:00"},  // across the year
      {"2024-02-28T20:00:00Z", "2024-02-29 05:00"},  // leap day
      {"Wed, 29 Oct 2025 20:33:56 +0000", "2025-10-30 05:33"},
      {"29 Oct 2025 20:33 GMT", "2025-10-30 05:33"},
      {"Wed, 29 Oct 2025 20:33:56 -0500", "2025-10-30 10:33"},
      // Not a time: passed on as the source wrote it.
      {"", ""},
      {"2025-10-29", "2025-10-29"},
      {"2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},
      {"2025-10-29T25:00:00Z", "2025-10-29T25:00:00Z"},
      {"2025-10-29T10:05:00 PST", "2025-10-29T10:05:00 PST"},
      {"Wed, 29 Foo 2025 20:33:56 +0000", "Wed, 29 Foo 2025 20:33:56 +0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::detail::korean_time_of(c.in), c.out) << c.in;
}

}  // namespace
