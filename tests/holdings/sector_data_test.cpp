// The industry client: paging by totalCount, the item arrays, field reading, exclusions and
// de-duplication, errors; on a scripted loopback server and end to end on the sample market.
#include "holdings/sector_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "platform/sources.h"
#include "sample_market/server.h"
#include "tests/support/loopback_server.h"

namespace {

using nlohmann::json;
using sector_data::MemberStock;

// One member as the service would send it. Price and ratio are json so that a test can pass text
// or a number; nullptr leaves the field out altogether, which is not the same as sending a null.
json stock(const std::string& code, const std::string& name, json price = "1000", json ratio = "0.00") {
  json j = {{"itemCode", code}, {"stockName", name}};
  if (!price.is_null()) j["closePriceRaw"] = price;
  if (!ratio.is_null()) j["fluctuationsRatio"] = ratio;
  return j;
}

// Serves scripted pages under /m (the service's base) and records every request.
class ScriptedNaver : public ::testing::Test {
 protected:
  // path is the decoded form and target the request line's raw form, so only target can show
  // whether the client escaped a character.
  struct Seen {
    std::string path, target, page, page_size, agent;
  };

  void SetUp() override {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, req.target, req.get_param_value("page"), req.get_param_value("pageSize"),
                       req.get_header_value("User-Agent")});
      // A scripted error status wins over any body, so error tests need no pages.
      if (status_ != 200) {
        res.status = status_;
        res.set_content("busy", "text/plain");
        return;
      }
      // Pages count from 1. The number is parsed even when raw_ is set, so each request that gets
      // this far must carry a numeric page.
      const size_t page = static_cast<size_t>(std::stoul(req.get_param_value("page")));
      if (raw_) {
        res.set_content(*raw_, "application/json");
      } else if (page <= pages_.size()) {
        res.set_content(pages_[page - 1].dump(), "application/json");
      } else {
        // Past the last scripted page the service answers with an empty one, which is how a client
        // that asks too far finds the end.
        res.set_content(R"({"stocks":[],"totalCount":0})", "application/json");
      }
    };
    server_.server().Get(R"(/m/api/stocks/industry)", handler);
    // The list and the members need separate routes because a pattern has to match the whole path;
    // both answer from the same pages_.
    server_.server().Get(R"(/m/api/stocks/industry/(.+))", handler);
    server_.start();
    sources::set("naver_mobile", server_.base() + "/m");
  }

  // Items split into pages of 100 under one totalCount.
  void paged(const std::string& array, const std::vector<json>& items, std::optional<size_t> total) {
    // 250 items become pages of 100, 100 and 50, and no items become no page at all. Pages are
    // appended, so a test that scripts twice must clear pages_ in between.
    for (size_t i = 0; i < items.size(); i += 100) {
      json p = {{array, json::array()}};
      for (size_t k = i; k < std::min(items.size(), i + 100); ++k) p[array].push_back(items[k]);
      // Every page repeats the same total; without one the field is absent, not null.
      if (total) p["totalCount"] = *total;
      pages_.push_back(p);
    }
  }
  std::vector<Seen> seen() {
    // The handler appends on the server's thread, so the test gets a copy taken under the lock.
    std::lock_guard lock(mu_);
    return seen_;
  }

  testsupport::LoopbackServer server_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::vector<json> pages_;
  std::optional<std::string> raw_;  // one body for every request
  int status_ = 200;
};

TEST_F(ScriptedNaver, An230StockIndustryComesInThreePagesOfAHundredMinusExcludedNames) {
  std::vector<json> items;
  for (int i = 0; i < 230; ++i) items.push_back(stock("9" + std::to_string(10000 + i), "종목" + std::to_string(i)));
  // The excluded names sit at 5, 120 and 229, one on each of the three pages, so filtering only
  // the first page would show.
  items[5] = stock("433530", "샘플제3호스팩");
  items[120] = stock("580011", "샘플 레버리지 ETN");
  items[229] = stock("330590", "롯데리츠");
  items[7] = stock("005935", "삼성전자우");  // preferred shares stay
  paged("stocks", items, 230);

  const auto got = sector_data::get_sector_stocks("278");
  // 230 items less the three excluded ones; the preferred share at 7 replaced an ordinary item and
  // still counts.
  ASSERT_EQ(got.size(), 227u);
  EXPECT_EQ(got.front().code, "910000");
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const MemberStock& m) { return m.name == "삼성전자우"; }));
  for (const auto& m : got) {
    EXPECT_EQ(m.name.find("스팩"), std::string::npos);
    EXPECT_EQ(m.name.find("ETN"), std::string::npos);
    EXPECT_EQ(m.name.find("리츠"), std::string::npos);
  }
  const auto s = seen();
  ASSERT_EQ(s.size(), 3u);
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].path, "/m/api/stocks/industry/278");
    EXPECT_EQ(s[i].page, std::to_string(i + 1));
    EXPECT_EQ(s[i].page_size, "100");
    EXPECT_EQ(s[i].agent, "Mozilla/5.0");
  }
}

TEST_F(ScriptedNaver, PagingStopsByTotalCountOrAnEmptyPage) {
  struct Case {
    const char* what;
    size_t items;
    std::optional<size_t> total;
    size_t requests, kept;
  };
  // Requests follow from the total: 200 of 200 needs two full pages and no third. With 150 items
  // under a total of 400, pages of 100 and 50 leave the total unmet, so a third request goes out
  // and its empty answer stops the loop short of a fourth.
  const Case cases[] = {
      {"no totalCount: the first page only", 250, std::nullopt, 1, 100},
      {"totalCount 0 counts as missing", 250, 0, 1, 100},
      {"an exact multiple of the page size ends without an empty page", 200, 200, 2, 200},
      {"fewer items than totalCount: the empty page ends it", 150, 400, 3, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pages_.clear();
    {
      std::lock_guard lock(mu_);
      seen_.clear();
    }
    std::vector<json> items;
    for (size_t i = 0; i < c.items; ++i) items.push_back(stock("A" + std::to_string(i), "이름" + std::to_string(i)));
    paged("stocks", items, c.total);
    // Calls the pager directly, so the counts are raw items before any name is excluded or a
    // duplicate dropped.
    EXPECT_EQ(sector_data::_fetch_all_pages(server_.base() + "/m/api/stocks/industry/1").size(), c.kept);
    EXPECT_EQ(seen().size(), c.requests);
  }
}

TEST_F(ScriptedNaver, AMemberThatSlidToTheNextPageIsListedOnceWhereItFirstCame) {
  std::vector<json> items;
  for (int i = 0; i < 150; ++i) items.push_back(stock("C" + std::to_string(i), "종목" + std::to_string(i)));
  // Between the two requests C99 fell behind C100: page 2 starts with it again, and C100 is
  // never seen (it moved up onto page 1 after that page was read).
  std::vector<json> page2(items.begin() + 99, items.end());
  // page2 started as the 51 items C99 to C149; without C100 it holds 50. Together the pages name
  // 100 + 49 = 149 different codes, one short of totalCount.
  page2.erase(page2.begin() + 1);
  pages_ = {json{{"stocks", std::vector<json>(items.begin(), items.begin() + 100)}, {"totalCount", 150}},
            json{{"stocks", page2}, {"totalCount", 150}}};
  // Gives the repeat a different figure, so the test can tell which of the two sightings was kept.
  pages_[1]["stocks"][0]["fluctuationsRatio"] = "-9.99";
  const auto got = sector_data::get_sector_stocks("7");
  ASSERT_EQ(got.size(), 149u);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const MemberStock& m) { return m.code == "C99"; }), 1);
  EXPECT_EQ(got[99].code, "C99");
  EXPECT_EQ(got[99].change, 0.0);  // the first sighting's figures
}

TEST_F(ScriptedNaver, MemberFieldsReadAsWholeNumbersAndNumbersOrNoValue) {
  // Numbers may come as text or as JSON numbers, and 312000.0 still reads as a whole price. Text
  // must be a number from end to end: "181,000" and "2.5%" give no value, while "+0.00" is a real
  // 0.0. An unreadable figure keeps its stock; a missing or empty code or name drops it.
  const std::vector<json> items = {
      stock("005930", "삼성전자", "71200", "1.25"),
      stock("000660", "SK하이닉스", 182000, -0.4),
      stock("035720", "카카오", "N/A", "N/A"),
      stock("035420", "NAVER", nullptr, nullptr),
      stock("068270", "셀트리온", "181,000", "+0.00"),
      stock("051910", "LG화학", 312000.0, "2.5%"),
      stock("", "코드없음"),
      stock("999999", ""),
      json{{"stockName", "코드항목없음"}},
      json{{"itemCode", "123456"}},
  };
  pages_ = {json{{"stocks", items}, {"totalCount", items.size()}}};
  const auto got = sector_data::get_sector_stocks("1");
  // Ten items less the four without a code or a name. This must hold before the loop below, which
  // indexes want by got's positions.
  ASSERT_EQ(got.size(), 6u);
  struct Want {
    const char* code;
    std::optional<long long> price;
    std::optional<double> change;
  };
  const Want want[] = {{"005930", 71200, 1.25},
                       {"000660", 182000, -0.4},
                       {"035720", std::nullopt, std::nullopt},
                       {"035420", std::nullopt, std::nullopt},
                       {"068270", std::nullopt, 0.0},
                       {"051910", 312000, std::nullopt}};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].code);
    EXPECT_EQ(got[i].code, want[i].code);
    EXPECT_EQ(got[i].price, want[i].price);
    EXPECT_EQ(got[i].change, want[i].change);
  }
}

TEST_F(ScriptedNaver, IndustriesComeFromGroupsWithTheirNumberAsText) {
  // Five groups give two industries: the one without a number, the one with an empty name and the
  // second 278 are dropped. The number is accepted as 278 or as "12" and comes out as text either
  // way.
  pages_ = {json{{"groups",
                  {{{"no", 278}, {"name", "반도체와반도체장비"}, {"totalCount", 173}},
                   {{"no", "12"}, {"name", "은행"}},
                   {{"name", "번호없음"}},
                   {{"no", 5}, {"name", ""}},
                   {{"no", 278}, {"name", "반도체와반도체장비"}}}},
                 {"stocks", {stock("005930", "삼성전자")}},  // "groups" wins over "stocks"
                 {"totalCount", 5}}};
  const auto got = sector_data::get_sector_list();
  EXPECT_EQ(got, (std::vector<sector_data::Industry>{{"278", "반도체와반도체장비"}, {"12", "은행"}}));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].path, "/m/api/stocks/industry");
}

TEST_F(ScriptedNaver, TheIndustryNumberStaysOnePathSegment) {
  pages_ = {json{{"stocks", {stock("005930", "삼성전자")}}, {"totalCount", 1}}};
  EXPECT_EQ(sector_data::get_sector_stocks("../../x").size(), 1u);
  ASSERT_EQ(seen().size(), 1u);
  // Sent escaped: without it the client would have asked for /m/api/x.
  EXPECT_EQ(seen()[0].target.rfind("/m/api/stocks/industry/..%2F..%2Fx", 0), 0u) << seen()[0].target;
}

TEST_F(ScriptedNaver, HttpErrorsAndBodiesThatAreNotAJsonObjectRaise) {
  status_ = 503;
  EXPECT_THROW(sector_data::get_sector_list(), std::runtime_error);
  status_ = 400;
  EXPECT_THROW(sector_data::get_sector_stocks("1"), std::runtime_error);
  // Back to 200, otherwise the handler would answer with the error status and the bodies below
  // would never reach the parser.
  status_ = 200;
  // Valid JSON is not enough: an array and a bare null raise just like HTML, empty or cut-off
  // text.
  for (const char* body : {"<html>점검 중</html>", "[1,2,3]", "", "{\"stocks\": [", "null"}) {
    SCOPED_TRACE(body);
    raw_ = body;
    EXPECT_THROW(sector_data::get_sector_stocks("1"), std::runtime_error);
  }
  raw_ = R"({"stocks": null, "totalCount": 10})";  // a missing array is an empty page
  // The total of 10 promises more, yet the empty page ends the paging without an error.
  EXPECT_TRUE(sector_data::get_sector_stocks("1").empty());
}

// ---------------------------------------------------------------- the sample market

class IndustriesOnSampleMarket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    market_ = new sample_market::SampleMarket();
    market_->start();
  }
  static void TearDownTestSuite() {
    delete market_;
    market_ = nullptr;
  }
  // Source addresses are shared by the whole process, and the scripted tests leave naver_mobile
  // pointing at their own server, so each test here sets them again.
  void SetUp() override { sources::point_all_at(market_->address()); }
  static std::string number_of(const std::vector<sector_data::Industry>& list, const std::string& name) {
    for (const auto& [no, n] : list)
      if (n == name) return no;
    // Records the failure without stopping the test; the caller goes on with an empty number.
    ADD_FAILURE() << "no industry " << name;
    return "";
  }
  static sample_market::SampleMarket* market_;
};

sample_market::SampleMarket* IndustriesOnSampleMarket::market_ = nullptr;

// Matches anywhere in the name, against the client's own keyword list, so the expected counts
// follow when that list changes.
bool excluded_name(const std::string& name) {
  for (auto k : sector_data::EXCLUDE_KEYWORDS)
    if (name.find(k) != std::string::npos) return true;
  return false;
}

TEST_F(IndustriesOnSampleMarket, TheWorldsIndustriesWithTheirMembers) {
  const auto list = sector_data::get_sector_list();
  ASSERT_GE(list.size(), 12u);
  // Industry name -> the world's shares in it (all of them, and those the browser lists).
  std::map<std::string, size_t> members, listed;
  // members counts every share of an industry, listed only those whose names pass the filter; the
  // first predicts the requests, the second the rows.
  for (const auto& in : market_->world().instruments()) {
    if (in.kind != sample_market::Kind::KrShare || in.sector.empty()) continue;
    ++members[in.sector];
    if (!excluded_name(in.name)) ++listed[in.sector];
  }
  EXPECT_EQ(list.size(), members.size());

  // The largest industry spans several pages and comes whole, minus excluded names (with the
  // default world about 230 shares: three pages). Industries where the service adds entries of
  // its own are left out of this count.
  const std::set<std::string> with_extras = {"반도체와반도체장비", "자동차",           "화학",
                                             "전기제품",           "가정용기기와용품", "건설"};
  // end() stands for "none yet". The strict comparison keeps the first name in map order when two
  // industries are equally large.
  auto largest = members.end();
  for (auto it = members.begin(); it != members.end(); ++it)
    if (!with_extras.count(it->first) && (largest == members.end() || it->second > largest->second)) largest = it;
  ASSERT_NE(largest, members.end());
  // More than 200 members guarantees at least three pages, so paging is really exercised.
  ASSERT_GT(largest->second, 200u);
  const std::string name = largest->first;
  const auto before = market_->requests();
  const auto big = sector_data::get_sector_stocks(number_of(list, name));
  // Rounds up to whole pages: 230 members give 329 / 100 = 3 requests. Excluded names still count
  // here, because the service sends them.
  EXPECT_EQ(market_->requests() - before, (members[name] + 99) / 100);
  EXPECT_EQ(big.size(), listed[name]);
  for (size_t i = 0; i < big.size(); ++i) {
    const auto* in = market_->world().find(big[i].code);
    ASSERT_TRUE(in) << big[i].code;
    EXPECT_EQ(in->name, big[i].name);
    EXPECT_EQ(in->sector, name);
    ASSERT_TRUE(big[i].price && big[i].change) << big[i].code;
    EXPECT_GT(*big[i].price, 0);
    // The client keeps the order of arrival, so this checks the order in which the service sends
    // its members, across page boundaries too.
    if (i > 0) {
      EXPECT_GE(*big[i - 1].change, *big[i].change) << "by the day's change, highest first";
    }
  }

  // Preferred shares are listed; SPACs, ETNs and REITs are not.
  const auto chips = sector_data::get_sector_stocks(number_of(list, "반도체와반도체장비"));
  EXPECT_EQ(chips.size(), listed["반도체와반도체장비"] + 1);  // + 삼성전자우
  EXPECT_TRUE(std::any_of(chips.begin(), chips.end(), [](const MemberStock& m) { return m.name == "삼성전자우"; }));
  EXPECT_TRUE(std::any_of(chips.begin(), chips.end(), [](const MemberStock& m) { return m.name == "삼성전자"; }));
  EXPECT_TRUE(std::none_of(chips.begin(), chips.end(), [](const MemberStock& m) { return excluded_name(m.name); }));
  const auto building = sector_data::get_sector_stocks(number_of(list, "건설"));
  // The service adds entries of its own to this industry, yet the count equals the world's listed
  // shares: the additions were all filtered out.
  EXPECT_EQ(building.size(), listed["건설"]);
}

TEST_F(IndustriesOnSampleMarket, TheServiceRefusesLargePagesAndKnowsNoOtherIndustry) {
  http::Options o;
  o.headers = sector_data::HEADERS;
  o.timeout = 10;
  // 150 is refused and 149 accepted, so the client's page size of 100 stays within the limit.
  o.query = {{"page", "1"}, {"pageSize", "150"}};
  EXPECT_EQ(http::get(sources::url("naver_mobile", "/api/stocks/industry"), o).status, 400);
  o.query = {{"page", "1"}, {"pageSize", "149"}};
  EXPECT_EQ(http::get(sources::url("naver_mobile", "/api/stocks/industry"), o).status, 200);
  // An industry number the market does not know gives an empty list, not an error.
  EXPECT_TRUE(sector_data::get_sector_stocks("1").empty());
}

}  // namespace
