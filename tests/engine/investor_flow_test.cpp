/*
 * Checks how core::get_foreign_trading turns paged brokerage records into a table of daily flows
 * joined with price bars, and how core::resample_foreign_trading groups that table into weeks and
 * months. The first tests script the HTTP answers and count the requests. The next ones send the
 * same calls through a store on disk and compare the answer with a fresh whole fetch, and the last
 * ones run against the sample market. The reader installed with market_data::set_reader is shared
 * by the whole process and decides where bars come from and whether the store is used, so the
 * tests swap it around single calls.
 */
#include "engine/investor_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/price_data.h"
#include "market_data/live_source.h"
#include "market_data/store.h"
#include "market_data/stored_reader.h"
#include "platform/sources.h"
#include "platform/today.h"
#include "sample_market/server.h"
#include "sample_market/svc_toss.h"
#include "tests/brokerage/toss_fixture.h"
#include "tests/engine/fake_reader.h"

using core::Date;
using core::make_date;
using Json = nlohmann::ordered_json;

namespace {

// Reads the digits at the fixed positions of "YYYY-MM-DD". It does not check the separators, and
// std::stoi throws when a part does not start with a number, so it suits only the cursors that
// these handlers give out themselves.
Date parse(const std::string& s) {
  return make_date(std::stoi(s.substr(0, 4)), static_cast<unsigned>(std::stoi(s.substr(5, 2))),
                   static_cast<unsigned>(std::stoi(s.substr(8, 2))));
}

// Figures are sent as strings, with volumes cut to whole numbers and the rate as a fraction with
// six decimals: 0.25 goes out as "0.250000". The table under test holds percent, so that rate is
// expected back as 25.
Json record(Date d, double inst, double foreign, double held, double rate) {
  return Json{
      {"date", core::iso_date(d)},
      {"foreigner", {{"netBuyVolume", std::to_string(static_cast<long long>(foreign))}}},
      {"institution", {{"netBuyVolume", std::to_string(static_cast<long long>(inst))}}},
      {"foreignerHolding",
       {{"holdingQuantity", std::to_string(static_cast<long long>(held))}, {"holdingRate", std::to_string(rate)}}}};
}

// Each test starts with valid keys, a token route and a reader without bars. A test that says
// nothing about prices therefore gets a table whose flow columns are filled, and it adds its own
// investor-trading route before the first call.
class FlowTest : public ::testing::Test {
 protected:
  tosstest::Env env;
  tosstest::FakeToss server;
  std::shared_ptr<testsupport::FakeReader> reader = std::make_shared<testsupport::FakeReader>();

  void SetUp() override {
    market_data::set_reader(reader);
    server.json("POST /oauth2/token", 200, R"({"access_token":"tok","expires_in":86400})");
    toss::setup_credentials("cid", "csecret");
  }

  // A source with one record per calendar day going back from `newest`: each page holds
  // `per_page` records (at most the count asked for) and names the next older day as cursor.
  // `cursor` overrides the cursor it gives (a fixed one, or "" for none).
  void endless_source(Date newest, int per_page, std::optional<std::string> cursor = std::nullopt) {
    // The handler outlives this call, so it copies newest, per_page and cursor; references to the
    // parameters would dangle by the time a request arrives.
    server.on("GET /api/v1/stocks/*/investor-trading", [=](const httplib::Request& req, httplib::Response& res) {
      // The cursor day itself belongs to the page it opens. The next cursor must therefore be the
      // first day not yet sent: 100 records from 2026-07-17 end on 2026-04-09 and name 2026-04-08.
      Date from = req.has_param("until") ? parse(req.get_param_value("until")) : newest;
      int n = std::min(per_page, std::stoi(req.get_param_value("count")));
      Json records = Json::array();
      for (int i = 0; i < n; ++i) records.push_back(record(from - std::chrono::days(i), i, -i, 1000 + i, 0.25));
      Json result{{"records", records}};
      result["nextUntil"] = cursor ? Json(*cursor) : Json(core::iso_date(from - std::chrono::days(n)));
      if (cursor && cursor->empty()) result["nextUntil"] = nullptr;
      res.set_content(Json{{"result", result}}.dump(), "application/json");
    });
  }
  // Answers are given in order and the last one repeats for every further request. The list must
  // not be empty, because size() - 1 would wrap around. The counter is shared so that copies of
  // the handler advance the same position; a new call to pages starts again at the first answer.
  void pages(std::vector<std::pair<int, std::string>> answers) {  // status, body per request
    auto i = std::make_shared<size_t>(0);
    server.on("GET /api/v1/stocks/*/investor-trading", [answers, i](const httplib::Request&, httplib::Response& res) {
      const auto& [status, body] = answers[std::min(*i, answers.size() - 1)];
      ++*i;
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  size_t requests() const { return server.count("GET", "/api/v1/stocks/*/investor-trading"); }
};

TEST_F(FlowTest, NoRequestForOverseasTickerOrWithoutKeys) {
  endless_source(make_date(2026, 7, 17), 100);
  // Only a code of exactly six digits may reach the brokerage here: the list has letters only,
  // five digits, seven digits, a letter in the last place and an empty code.
  for (const char* code : {"AAPL", "05930", "0059301", "00593A", ""})
    EXPECT_FALSE(core::get_foreign_trading(core::StockCode(code))) << code;
  EXPECT_EQ(requests(), 0u);

  // Both steps are needed: the keys are removed from disk and the token from memory, so neither
  // can carry a request. The code is a valid one this time, which leaves the missing keys as the
  // only reason to send nothing.
  std::filesystem::remove(toss::SHARED_CONFIG_PATH());
  toss::detail::reset_token_cache();
  EXPECT_FALSE(core::get_foreign_trading(core::StockCode("005930"), 0.6));
  EXPECT_TRUE(server.seen().empty()) << "not even a token request";
}

TEST_F(FlowTest, PagingStopsAtNeededDaysPageLimitOrRepeatedCursor) {
  // In each case rows is requests times per_page, for example 15 * 50 = 750, so a repeated or
  // dropped page shows up in the row count too. A cursor of nullopt moves back page by page, ""
  // sends null, and a date is sent unchanged every time. With the fixed 2026-01-01 the second page
  // runs from that day back to 2025-09-24 and does not overlap the first, which ends on
  // 2026-04-09.
  const struct {
    const char* what;
    double years;
    int per_page;
    std::optional<std::string> cursor;
    size_t requests, rows;
  } cases[] = {
      {"0.6 years: 156 days needed, two full pages suffice, not cut back", 0.6, 100, std::nullopt, 2, 200},
      {"5.5 years: at most 15 pages", 5.5, 50, std::nullopt, 15, 750},
      {"0.1 years: at most 2 pages", 0.1, 10, std::nullopt, 2, 20},
      {"100 records without a cursor", 5.5, 100, "", 1, 100},
      {"the same cursor again stops after the second request", 5.5, 100, "2026-01-01", 2, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // requests() counts from the last clear, so without this each case would also count the
    // requests of the cases before it.
    server.clear();
    endless_source(make_date(2026, 7, 17), c.per_page, c.cursor);
    auto t = core::get_foreign_trading(core::StockCode("005930"), c.years);
    ASSERT_TRUE(t);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(t->size(), c.rows);
  }
  // Every page asks for 100 days, the first without a cursor, the next with the one given.
  server.clear();
  endless_source(make_date(2026, 7, 17), 100);
  core::get_foreign_trading(core::StockCode("005930"), 0.6);
  auto calls = server.of("GET", "/api/v1/stocks/*/investor-trading");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/api/v1/stocks/005930/investor-trading");
  EXPECT_EQ(calls[0].param("count"), "100");
  EXPECT_FALSE(calls[0].has_param("until"));
  EXPECT_EQ(calls[1].param("until"), "2026-04-08");
}

TEST_F(FlowTest, FailedOrEmptyPages) {
  // One record is fewer than 0.1 years needs and the page names a cursor, so a second request
  // follows and the later answers in this test are really reached.
  const std::string page1 =
      Json{{"result", {{"nextUntil", "2026-07-15"}, {"records", {record(make_date(2026, 7, 17), 1, 2, 3, 0.1)}}}}}
          .dump();
  // This page names a cursor but holds no record. As the only answer it must give no table; as the
  // second answer it must leave the single row of page1 as it is.
  const std::string empty = R"({"result":{"nextUntil":"2026-07-01","records":[]}})";

  pages({{500, R"({"error":{"code":"internal-error","message":"x"}})"}});
  EXPECT_FALSE(core::get_foreign_trading(core::StockCode("005930"), 0.1)) << "first page fails";
  pages({{200, empty}});
  EXPECT_FALSE(core::get_foreign_trading(core::StockCode("005930"), 0.1)) << "first page empty";

  pages({{200, page1}, {500, "{}"}});
  auto t = core::get_foreign_trading(core::StockCode("005930"), 0.1);
  ASSERT_TRUE(t) << "a later failure keeps what arrived";
  EXPECT_EQ(t->size(), 1u);
  pages({{200, page1}, {200, empty}});
  t = core::get_foreign_trading(core::StockCode("005930"), 0.1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 1u);
}

TEST_F(FlowTest, RecordsBecomeRowsOldestFirst) {
  // The records come newest first, as the source sends them, and mix strings with plain numbers.
  // Of the six, three survive: the second 2026-07-16 must not replace the first, so that day keeps
  // -319700 and not 1. The holding of 3012456789 does not fit a signed 32-bit integer.
  Json records = Json::array({
      Json{{"date", "2026-07-17"},
           {"foreigner", {{"netBuyVolume", "119900"}}},
           {"institution", {{"netBuyVolume", "-113200"}, {"breakdown", nullptr}}},
           {"foreignerHolding", nullptr}},  // today's provisional record
      Json{{"date", "2026-07-16"},
           {"foreigner", {{"netBuyVolume", -319700}}},
           {"institution", {{"netBuyVolume", 37900}}},
           {"foreignerHolding", {{"holdingQuantity", "3012456789"}, {"holdingRate", "0.5234"}}}},
      Json{{"date", "2026-07-16"}, {"foreigner", {{"netBuyVolume", "1"}}}},  // repeated date: skipped
      Json{{"date", ""}, {"foreigner", {{"netBuyVolume", "2"}}}},            // empty date: skipped
      Json{{"foreigner", {{"netBuyVolume", "3"}}}},                          // no date: skipped
      Json{{"date", "2026-07-15"},
           {"foreigner", {{"netBuyVolume", "abc"}}},
           {"foreignerHolding", {{"holdingQuantity", 100}, {"holdingRate", 0.5}}}},
  });
  pages({{200, Json{{"result", {{"records", records}}}}.dump()}});
  auto t = core::get_foreign_trading(core::StockCode("005930"), 0.1);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 3u);
  EXPECT_EQ(t->dates, (std::vector<Date>{make_date(2026, 7, 15), make_date(2026, 7, 16), make_date(2026, 7, 17)}));
  // A figure that is unreadable or absent becomes NaN in its own column and does not cost the row:
  // 07-15 has "abc" for the foreign volume and no institution at all, yet its holding rate 0.5
  // still arrives as 50 percent.
  EXPECT_TRUE(std::isnan(t->외국인순매매량[0])) << "not a number";
  EXPECT_TRUE(std::isnan(t->기관순매매량[0]));
  EXPECT_DOUBLE_EQ(t->외국인보유율[0], 50.0);
  EXPECT_DOUBLE_EQ(t->외국인순매매량[1], -319700);
  EXPECT_DOUBLE_EQ(t->기관순매매량[1], 37900);
  EXPECT_DOUBLE_EQ(t->외국인보유주수[1], 3012456789.0);
  EXPECT_DOUBLE_EQ(t->외국인보유율[1], 52.34);
  EXPECT_DOUBLE_EQ(t->외국인순매매량[2], 119900);
  EXPECT_TRUE(std::isnan(t->외국인보유율[2])) << "no rate";
  EXPECT_TRUE(std::isnan(t->외국인보유주수[2]));
}

// An empty or absent date drops only its record, but a date that is present and cannot be read as
// a calendar day discards the whole table. The valid record in front of it does not save the
// answer.
TEST_F(FlowTest, DateThatCannotBePlacedMakesTheTableAbsent) {
  for (const char* date : {"17.07.2026", "2026-13-01", "2026-02-30"}) {
    Json records = Json::array({Json{{"date", "2026-07-17"}}, Json{{"date", date}}});
    pages({{200, Json{{"result", {{"records", records}}}}.dump()}});
    EXPECT_FALSE(core::get_foreign_trading(core::StockCode("005930"), 0.1)) << date;
  }
}

TEST_F(FlowTest, JoinsClosesAndVolumesAndRunningSumsSkipGaps) {
  // Flow on four days; the price source has no bar on 07-15.
  Json records =
      Json::array({record(make_date(2026, 7, 17), 30, 1, 400, 0.1), record(make_date(2026, 7, 16), -20, 1, 300, 0.1),
                   record(make_date(2026, 7, 15), 10, 1, 200, 0.1), record(make_date(2026, 7, 14), 5, 1, 100, 0.1)});
  records[1]["institution"] = nullptr;  // 07-16: institutional figure missing
  pages({{200, Json{{"result", {{"records", records}}}}.dump()}});
  // The bars differ from the flow days in both directions: 07-13 has a bar and no flow and must
  // not add a row, while 07-15 has flow and no bar and must keep its row with NaN prices.
  market_data::Bars bars;
  bars.dates = {make_date(2026, 7, 13), make_date(2026, 7, 14), make_date(2026, 7, 16), make_date(2026, 7, 17)};
  bars.columns = {{"close", {9, 10, 12, 13}}, {"volume", {90, 100, 120, 130}}, {"open", {1, 1, 1, 1}}};
  reader->bars["005930"] = bars;

  auto t = core::get_foreign_trading(core::StockCode("005930"), 0.1);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 4u);
  const double nan = core::NaN;
  // NaN never equals itself, so comparing the vectors with == would fail on every expected gap.
  // Here two NaNs at the same position count as equal and everything else must match exactly.
  auto same = [](const std::vector<double>& got, const std::vector<double>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
      if (!(std::isnan(got[i]) && std::isnan(want[i])) && got[i] != want[i]) return false;
    return true;
  };
  EXPECT_TRUE(same(t->종가, {10, nan, 12, 13}));
  EXPECT_TRUE(same(t->거래량, {100, nan, 120, 130}));
  EXPECT_TRUE(same(t->기관순매매량, {5, 10, nan, 30}));
  // A missing figure leaves a gap on its own day without resetting or poisoning the sum: 5, then 5
  // + 10 = 15, a gap, then 15 + 30 = 45.
  EXPECT_TRUE(same(t->기관누적순매수, {5, 15, nan, 45}));
  EXPECT_TRUE(same(t->외국인보유금액, {1000, nan, 3600, 5200}));
  // The money sum needs both a volume and a close, so it skips two days: 07-15 has no close and
  // 07-16 no volume. It goes from 5 * 10 = 50 straight to 50 + 30 * 13 = 440.
  EXPECT_TRUE(same(t->기관누적순매수금액, {50, nan, nan, 50 + 390}));

  // The bars are asked for years + 0.1 years back to today.
  ASSERT_EQ(reader->daily_calls.size(), 1u);
  EXPECT_EQ(reader->daily_calls[0].code, "005930");
  EXPECT_EQ(reader->daily_calls[0].end, core::today_local());
  // For 0.1 years this is 0.2 * 365.25 = 73.05, cut to 73 calendar days.
  EXPECT_EQ(reader->daily_calls[0].start, core::today_local() - std::chrono::days(static_cast<int>(0.2 * 365.25)));

  // Bars that cannot be loaded leave the price columns missing and keep the flow.
  reader->on_daily = [] { throw market_data::Error("시세를 가져오지 못했습니다."); };
  t = core::get_foreign_trading(core::StockCode("005930"), 0.1);
  ASSERT_TRUE(t);
  EXPECT_TRUE(same(t->종가, {nan, nan, nan, nan}));
  EXPECT_TRUE(same(t->외국인보유금액, {nan, nan, nan, nan}));
  EXPECT_TRUE(same(t->기관누적순매수, {5, 15, nan, 45}));
  EXPECT_TRUE(same(t->외국인보유주수, {100, 200, 300, 400}));
}

// ---- grouping ---------------------------------------------------------------------------------

core::InvestorFlowTable week_table() {
  // The values differ from row to row, so a group that takes its holdings or close from the wrong
  // day gives a visibly wrong number. derive() must come after the last push_back because the
  // running sums and the money columns are computed from the finished rows.
  core::InvestorFlowTable t;
  // Mon 2026-07-06 .. Fri 07-10; Mon 07-13 .. Thu 07-16; (holiday week 07-20..24); Mon 07-27.
  const struct {
    Date d;
    double inst, foreign, held, rate, close, vol;
  } rows[] = {
      {make_date(2026, 7, 6), 1, 10, 100, 1.0, 50, 1000},  {make_date(2026, 7, 7), 2, 20, 110, 1.1, 51, 1000},
      {make_date(2026, 7, 8), 3, 30, 120, 1.2, 52, 1000},  {make_date(2026, 7, 9), 4, 40, 130, 1.3, 53, 1000},
      {make_date(2026, 7, 10), 5, 50, 140, 1.4, 54, 1000}, {make_date(2026, 7, 13), 6, 60, 150, 1.5, 55, 2000},
      {make_date(2026, 7, 14), 7, 70, 160, 1.6, 56, 2000}, {make_date(2026, 7, 15), 8, 80, 170, 1.7, 57, 2000},
      {make_date(2026, 7, 16), 9, 90, 180, 1.8, 58, 2000}, {make_date(2026, 7, 27), 1, 1, 190, 1.9, 59, 3000},
  };
  for (const auto& r : rows) t.push_back(r.d, r.inst, r.foreign, r.held, r.rate, r.close, r.vol);
  t.derive();
  return t;
}

TEST_F(FlowTest, WeeklyGroupingSumsFlowsAndKeepsTheLastHoldingsUnderFriday) {
  // Ten rows become four weeks, because the week without rows still gets one. Flows and volume are
  // added up (10 + 20 + 30 + 40 + 50 = 150), while holdings, rate and close come from the last row
  // of the week.
  auto w = core::resample_foreign_trading(week_table(), "W-FRI");
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w.dates, (std::vector<Date>{make_date(2026, 7, 10), make_date(2026, 7, 17), make_date(2026, 7, 24),
                                        make_date(2026, 7, 31)}));
  // Monday to Friday summed, Friday's holdings.
  EXPECT_EQ(w.기관순매매량[0], 15);
  EXPECT_EQ(w.외국인순매매량[0], 150);
  EXPECT_EQ(w.거래량[0], 5000);
  EXPECT_EQ(w.외국인보유주수[0], 140);
  EXPECT_EQ(w.외국인보유율[0], 1.4);
  EXPECT_EQ(w.종가[0], 54);
  EXPECT_EQ(w.기관누적순매수[0], 15);
  // A week whose rows end on Thursday keeps Thursday's values, dated Friday.
  EXPECT_EQ(w.외국인보유주수[1], 180);
  EXPECT_EQ(w.종가[1], 58);
  // The running sum continues across weeks: 15 from the first plus 6 + 7 + 8 + 9 = 30 from the
  // second.
  EXPECT_EQ(w.기관누적순매수[1], 45);
  EXPECT_EQ(w.외국인보유금액[1], 180 * 58);
  EXPECT_EQ(w.기관순매매량[1], 30);
  // A week of holidays: zero sums, missing last values.
  EXPECT_EQ(w.기관순매매량[2], 0);
  EXPECT_EQ(w.외국인순매매량[2], 0);
  EXPECT_EQ(w.거래량[2], 0);
  EXPECT_TRUE(std::isnan(w.종가[2]));
  EXPECT_TRUE(std::isnan(w.외국인보유주수[2]));
  EXPECT_EQ(w.외국인보유주수[3], 190);
  // The dates line up with the weekly price bars.
  for (Date d : w.dates) EXPECT_EQ(core::bin_key_week(d), d);
}

TEST_F(FlowTest, MonthlyGroupingAndSkippedValues) {
  auto t = week_table();
  t.종가[4] = core::NaN;  // Friday 07-10 without a close: the last present one counts
  // Without Monday's 1 the week adds up to 14 instead of 15. derive() then has to run again, since
  // the derived columns still reflect the values replaced here.
  t.기관순매매량[0] = core::NaN;
  t.derive();
  auto w = core::resample_foreign_trading(t, "W-FRI");
  EXPECT_EQ(w.종가[0], 53);
  EXPECT_EQ(w.기관순매매량[0], 14);

  core::InvestorFlowTable m_in;
  m_in.push_back(make_date(2026, 1, 30), 1, 1, 10, 1, 100, 5);
  m_in.push_back(make_date(2026, 3, 2), 2, 2, 20, 2, 110, 6);
  m_in.push_back(make_date(2026, 3, 31), 3, 3, 30, 3, 120, 7);
  m_in.derive();
  auto m = core::resample_foreign_trading(m_in, "ME");
  // Groups carry the last calendar day of the month even when the last row is earlier: 01-30 is
  // filed under 01-31. February has no rows and still appears, with zero flow and volume and a
  // missing rate.
  EXPECT_EQ(m.dates, (std::vector<Date>{make_date(2026, 1, 31), make_date(2026, 2, 28), make_date(2026, 3, 31)}));
  EXPECT_EQ(m.기관순매매량, (std::vector<double>{1, 0, 5}));
  EXPECT_EQ(m.거래량, (std::vector<double>{5, 0, 13}));
  EXPECT_TRUE(std::isnan(m.외국인보유율[1]));
  EXPECT_EQ(m.외국인보유율[2], 3);
  EXPECT_EQ(m.기관누적순매수금액[2], 1 * 100 + 2 * 110 + 3 * 120);
}

TEST_F(FlowTest, GroupingOfAbsentEmptyOrUnknownRule) {
  EXPECT_FALSE(core::resample_foreign_trading(std::optional<core::InvestorFlowTable>{}, "W-FRI"));
  EXPECT_TRUE(core::resample_foreign_trading(core::InvestorFlowTable{}, "ME").empty());
  EXPECT_THROW(core::resample_foreign_trading(week_table(), "D"), std::invalid_argument);
  // A table without its derived columns gets them.
  core::InvestorFlowTable bare;
  bare.push_back(make_date(2026, 7, 6), 1, 1, 10, 1, 100, 5);
  auto w = core::resample_foreign_trading(bare, "W-FRI");
  EXPECT_EQ(w.외국인보유금액[0], 1000);
}

}  // namespace

// ---- through the store ------------------------------------------------------------------------

namespace {

// Tables equal as a whole fetch gives them: days and every column (NaN as NaN).
::testing::AssertionResult same_table(const std::optional<core::InvestorFlowTable>& got,
                                      const std::optional<core::InvestorFlowTable>& want) {
  // Two absent tables count as equal, so a test that must have rows has to assert their presence
  // separately.
  if (!got || !want)
    return got.has_value() == want.has_value() ? ::testing::AssertionSuccess()
                                               : ::testing::AssertionFailure() << "one is absent";
  if (got->dates != want->dates)
    return ::testing::AssertionFailure() << "days differ: " << got->size() << " rows vs " << want->size();
  for (std::string_view name : core::InvestorFlowTable::kColumns) {
    // Values are compared without a tolerance: the store must give back the very doubles that a
    // fresh fetch parses.
    const auto& a = *got->column(name);
    const auto& b = *want->column(name);
    if (a.size() != b.size()) return ::testing::AssertionFailure() << name << " length";
    for (size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
        return ::testing::AssertionFailure()
               << name << " on " << core::iso_date(want->dates[i]) << ": " << a[i] << " vs " << b[i];
  }
  return ::testing::AssertionSuccess();
}

// A brokerage whose history grows: one record per weekday from `first` to `newest`, drawn from
// the day itself, so that a day reads the same whatever day is the newest. `changed` rewrites
// single days; `provisional` shifts the newest day's figures, as the day before the close does.
class StoredFlowTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    server.on("GET /api/v1/stocks/*/investor-trading", [this](const httplib::Request& req, httplib::Response& res) {
      // cpp-httplib runs handlers on its own threads while the test body changes newest, changed
      // and the other settings, so both sides take this mutex.
      std::lock_guard lock(mutex);
      if (down) {
        res.status = 500;
        res.set_content(R"({"error":{"code":"internal-error","message":"x"}})", "application/json");
        return;
      }
      std::vector<Date> days;  // newest first
      const Date until = req.has_param("until") ? parse(req.get_param_value("until")) : newest;
      for (Date d = std::min(until, newest); d >= first; d -= std::chrono::days(1))
        if (std::chrono::weekday{d} != std::chrono::Saturday && std::chrono::weekday{d} != std::chrono::Sunday)
          days.push_back(d);
      // The page size is fixed by the fixture and the requested count is ignored, which lets a
      // test play a source that sends fewer records than it was asked for.
      const size_t n = std::min<size_t>(days.size(), static_cast<size_t>(per_page));
      Json records = Json::array();
      for (size_t i = 0; i < n; ++i) {
        // The day number since 1970 alone gives the figures. 2026-07-17 is day 20651: the
        // institutional volume is 20651 % 97 - 40 = 47, the foreign one 20651 % 13 - 6 = 1 and the
        // holding 100000 + 20651 % 500 = 100151.
        const long long k = days[i].time_since_epoch().count();
        double inst = static_cast<double>(k % 97 - 40), held = static_cast<double>(100000 + k % 500);
        if (auto it = changed.find(days[i]); it != changed.end()) inst += it->second;
        if (days[i] == newest) inst += provisional;
        records.push_back(record(days[i], inst, static_cast<double>(k % 13 - 6), held, held / 400000.0));
      }
      Json result{{"records", records}, {"nextUntil", nullptr}};
      // The cursor is the first day left out, so no day is sent twice. It stays null once the
      // history is used up, which tells the caller that it has the source's first day.
      if (days.size() > n) result["nextUntil"] = core::iso_date(days[n]);
      res.set_content(Json{{"result", result}}.dump(), "application/json");
    });
    market_data::StoredReaderOptions o;
    // Zero makes every call ask the source again, even right after the last one; the request
    // counts in the tests below depend on that.
    o.reuse_within = std::chrono::seconds(0);
    stored_reader = std::make_shared<market_data::StoredReader>(
        reader, std::make_shared<market_data::Store>(env.dir() / "store.sqlite3"), o);
  }
  // stored() puts the plain reader back itself, but not when the call inside it throws. This keeps
  // the stored reader from staying installed after the test.
  void TearDown() override { market_data::set_reader(reader); }

  // Through the store, with the requests it sent.
  std::pair<std::optional<core::InvestorFlowTable>, size_t> stored(double years, const std::string& code = "005930") {
    // The stored reader is installed for this one call only, so whole() always runs without the
    // store. The count is taken as a difference because the requests of whole() go to the same
    // server.
    market_data::set_reader(stored_reader);
    const size_t before = requests();
    auto t = core::get_foreign_trading(core::StockCode(code), years);
    market_data::set_reader(reader);
    return {std::move(t), requests() - before};
  }
  std::optional<core::InvestorFlowTable> whole(double years) {
    return core::get_foreign_trading(core::StockCode("005930"), years);
  }
  void advance(int days) {
    std::lock_guard lock(mutex);
    newest += std::chrono::days(days);
  }

  std::mutex mutex;
  Date first = make_date(2019, 1, 1);
  Date newest = make_date(2026, 7, 17);
  // The value is added to the day's institutional volume and does not replace it; provisional
  // works the same way on the newest day.
  std::map<Date, double> changed;
  double provisional = 0;
  int per_page = 100;
  bool down = false;
  std::shared_ptr<market_data::StoredReader> stored_reader;
};

TEST_F(StoredFlowTest, OnlyNewDaysAreFetchedAndTheAnswerIsTheWholeFetch) {
  // The steps share one store and build on each other, so their order matters. After the jump of
  // 365 days there are 261 new weekdays; one page of 100 cannot reach the stored rows, and the two
  // pages of a whole fetch already cover what 0.6 years needs.
  const struct {
    const char* what;
    int advance;
    double years;
    size_t requests;
  } steps[] = {
      {"nothing stored: the whole two pages", 0, 0.6, 2},
      {"the same day again: the newest page reaches the stored days", 0, 0.6, 1},
      {"three days later (a Monday)", 3, 0.6, 1},
      {"a year later: more new days than needed, a whole fetch's pages", 365, 0.6, 2},
      {"the chart's 5.5 years: too few stored, every page", 0, 5.5, 14},
      {"the next day's short table", 1, 0.6, 1},
      {"the next day's long table", 1, 5.5, 1},
      {"0.1 years: one page", 0, 0.1, 1},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    advance(st.advance);
    auto [got, sent] = stored(st.years);
    ASSERT_TRUE(got);
    EXPECT_EQ(sent, st.requests);
    EXPECT_TRUE(same_table(got, whole(st.years)));
  }
}

TEST_F(StoredFlowTest, AChangedOverlappingDayFetchesTheWholeAgainAndTodayMayChange) {
  ASSERT_TRUE(stored(0.6).first);
  // A difference on a past day makes the stored rows doubtful and costs the full two pages. A
  // difference on the newest day is expected, as its figures may still move, and must not trigger
  // that: one request is enough.
  const struct {
    const char* what;
    std::function<void()> change;
    size_t requests;
  } steps[] = {
      // 2026-07-14 is three trading days before the newest: inside the overlap.
      {"a past day rewritten", [this] { changed[make_date(2026, 7, 14)] = 1000; }, 2},
      {"and the store holds the new figures", [] {}, 1},
      {"the newest day's figures change before the close", [this] { provisional = 77; }, 1},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    {
      // The lock has to end before stored() runs. The handler takes the same mutex, so holding it
      // during the call would block the answer forever.
      std::lock_guard lock(mutex);
      st.change();
    }
    auto [got, sent] = stored(0.6);
    EXPECT_EQ(sent, st.requests);
    EXPECT_TRUE(same_table(got, whole(0.6)));
  }
}

TEST_F(StoredFlowTest, ShortHistoryIsCompleteAndShortPagesAreNeverTrusted) {
  {
    std::lock_guard lock(mutex);
    // The history now fits in two pages: the first is full and the second ends with a null cursor,
    // although 5.5 years would need far more rows.
    first = newest - std::chrono::days(200);  // about 143 weekdays
  }
  auto [got, sent] = stored(5.5);
  EXPECT_EQ(sent, 2u);
  EXPECT_TRUE(same_table(got, whole(5.5)));
  advance(3);
  std::tie(got, sent) = stored(5.5);
  EXPECT_EQ(sent, 1u) << "the store holds the source's first day";
  EXPECT_TRUE(same_table(got, whole(5.5)));

  // A source that pages by 50: which rows a whole fetch holds follows its pages, not the store.
  {
    std::lock_guard lock(mutex);
    first = make_date(2019, 1, 1);
    per_page = 50;
  }
  // Three pages of 50 give 150 rows, fewer than the 156 days that 0.6 years needs. The second run
  // must not fill the gap from the store, because a whole fetch would not have those rows either.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::tie(got, sent) = stored(0.6);
    EXPECT_EQ(sent, 3u) << "the page limit, as without a store";
    EXPECT_TRUE(same_table(got, whole(0.6)));
  }
}

TEST_F(StoredFlowTest, FailingSourceAnswersTheStoredRowsOnlyWithAFallback) {
  const auto before = stored(0.6).first;
  ASSERT_TRUE(before);
  {
    std::lock_guard lock(mutex);
    down = true;
  }
  EXPECT_FALSE(stored(0.6).first) << "a caller without a fallback sees the failure as no table";
  {
    // The fallback applies to the calls made while this object lives, hence the inner scope. It
    // also records that stored rows were used and up to which day, so a caller can tell an old
    // answer from a fresh one.
    market_data::StoredFallback fallback;
    EXPECT_TRUE(same_table(stored(0.6).first, before));
    ASSERT_TRUE(fallback.used_until());
    EXPECT_EQ(*fallback.used_until(), make_date(2026, 7, 17));
    // The longer table has only what is stored.
    auto longer = stored(5.5).first;
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->size(), before->size());
    EXPECT_FALSE(stored(0.6, "000660").first) << "nothing stored for it";
  }
}

}  // namespace

// ---- end to end against the sample market ------------------------------------------------------

namespace {

TEST(FlowSampleMarketTest, DemoKoreanStockThroughTheRealHttpPath) {
  tosstest::Env env;
  sample_market::SampleMarket market;
  market.start();
  sources::point_all_at(market.address());
  market_data::set_reader(market_data::make_live_reader());
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);

  auto t = core::get_foreign_trading(core::StockCode("005930"), 0.6);
  ASSERT_TRUE(t);
  // Paging stops with the page that reaches 156 rows and keeps that page whole, so at most 99 rows
  // come on top.
  EXPECT_GE(t->size(), 156u);
  EXPECT_LE(t->size(), 156u + 99u);
  EXPECT_TRUE(std::is_sorted(t->dates.begin(), t->dates.end()));
  EXPECT_EQ(std::adjacent_find(t->dates.begin(), t->dates.end()), t->dates.end());

  // Every flow day is a trading day of the bars. Closes and volumes are joined from the bars of
  // years + 0.1 years; the extra rows of the last page, older than that, have none.
  core::PriceTable daily = core::fetch_daily("005930", 1.5);
  ASSERT_FALSE(daily.empty());
  // 0.7 * 365.25 is cut to 255 calendar days, which hold fewer trading days than the table may
  // have rows. The rows before this day are the ones expected without a close.
  const Date bars_from = core::today_local() - std::chrono::days(static_cast<int>(0.7 * 365.25));
  size_t joined = 0, older = 0;
  for (size_t i = 0; i < t->size(); ++i) {
    auto it = std::find(daily.dates.begin(), daily.dates.end(), t->dates[i]);
    ASSERT_NE(it, daily.dates.end()) << core::iso_date(t->dates[i]);
    const size_t k = static_cast<size_t>(it - daily.dates.begin());
    if (t->dates[i] < bars_from) {
      EXPECT_TRUE(std::isnan(t->종가[i])) << core::iso_date(t->dates[i]);
      ++older;
      continue;
    }
    EXPECT_EQ(t->종가[i], daily.Close[k]);
    EXPECT_EQ(t->거래량[i], daily.Volume[k]);
    if (!std::isnan(t->외국인보유주수[i])) {
      EXPECT_GT(t->외국인보유율[i], 1.0) << "percent, not a fraction";
      EXPECT_LT(t->외국인보유율[i], 100.0);
      EXPECT_DOUBLE_EQ(t->외국인보유금액[i], t->외국인보유주수[i] * t->종가[i]);
      ++joined;
    }
  }
  EXPECT_GE(joined + older, t->size() - 1) << "only today's provisional record lacks holdings";
  EXPECT_GE(joined, 156u - 1);
  // A single NaN would spoil this plain sum for all later rows, so the loop also requires an
  // institutional figure on every day.
  double sum = 0;
  for (size_t i = 0; i < t->size(); ++i) {
    sum += t->기관순매매량[i];
    EXPECT_DOUBLE_EQ(t->기관누적순매수[i], sum);
  }

  auto w = core::resample_foreign_trading(t, "W-FRI");
  ASSERT_TRUE(w);
  auto weekly = core::fetch_weekly(daily);  // the flow's weeks carry the dates of the weekly bars
  for (Date d : w->dates) EXPECT_NE(std::find(weekly.dates.begin(), weekly.dates.end(), d), weekly.dates.end());

  // An overseas ticker asks nothing and gives nothing.
  const auto before = market.requests();
  EXPECT_FALSE(core::get_foreign_trading(core::StockCode("AAPL"), 0.6));
  EXPECT_EQ(market.requests(), before);
}

// Through the store on the sample market, as if the store had been written some days ago: the
// answers are the whole fetches', closes and volumes joined from the stored bars included.
TEST(FlowSampleMarketTest, ThroughTheStoreEqualsWholeFetches) {
  constexpr Date DAY{std::chrono::year{2027} / 1 / 4};
  tosstest::Env env;
  // The program's date and the sample market's date must be the same day; otherwise the newest
  // record and the range of bars would not line up.
  today::pin(DAY);
  sample_market::ServerOptions o;
  o.world.today = DAY;
  sample_market::SampleMarket market(o);
  market.start();
  sources::point_all_at(market.address());
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);
  auto live = market_data::make_live_reader();
  market_data::StoredReaderOptions ro;
  ro.reuse_within = std::chrono::seconds(0);
  auto store = std::make_shared<market_data::Store>(env.dir().path() / "store.sqlite3");
  auto stored = std::make_shared<market_data::StoredReader>(live, store, ro);
  auto through = [&](const std::string& code, double years) {
    market_data::set_reader(stored);
    auto t = core::get_foreign_trading(core::StockCode(code), years);
    market_data::set_reader(live);
    return t;
  };
  market_data::set_reader(live);

  for (const char* code : {"005930", "035720", "069500"}) {
    for (double years : {0.6, 5.5}) {
      SCOPED_TRACE(std::string(code) + " " + std::to_string(years));
      const auto whole = core::get_foreign_trading(core::StockCode(code), years);
      ASSERT_TRUE(whole);
      EXPECT_TRUE(same_table(through(code, years), whole));
      // Written a week ago: five trading days missing, the last one kept with its provisional figures.
      auto f = store->flow(code);
      ASSERT_TRUE(f);
      // The subtraction below is unsigned and back() needs a row, so the table must be clearly
      // longer than the five rows cut off.
      ASSERT_GT(f->rows.size(), 10u);
      f->rows.resize(f->rows.size() - 5);
      // The last row left gets a figure that the source does not confirm. Since the store was last
      // fetched around that day, the difference must be taken as provisional figures and
      // overwritten; if it survived, the comparison with the whole fetch would fail.
      f->rows.back().institution += 1;
      f->fetched_on = DAY - std::chrono::days(7);
      store->replace_flow(code, *f);
      EXPECT_TRUE(same_table(through(code, years), whole));
      // The right answer alone could come from the source without being kept. This checks that the
      // missing days were also written back to the store.
      EXPECT_EQ(store->flow(code)->rows.back().day, whole->dates.back());
    }
  }
  // The pinned date and the service addresses belong to the whole process, so they are put back
  // for the tests that run afterwards.
  today::pin(std::nullopt);
  for (const auto& [service, url] : sources::defaults()) sources::set(service, url);
}

}  // namespace
