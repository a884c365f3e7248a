// What the analysis chart draws: panels and their order, the shown tail, averages over the whole
// history, RSI lines, and the flow lines grouped, averaged and aligned per chart kind.
#include "analysis_screen/chart_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "engine/indicators.h"
#include "engine/investor_flow.h"
#include "engine/price_data.h"
#include "tests/analysis_screen_ui/chart_fixtures.h"

using app::ChartData;
using app::ChartKind;
using app::ChartLine;

namespace {

// Leaves out lines without a label, such as the RSI bands at 70 and 30, so the result is what the
// legend shows for that panel, in drawing order.
std::vector<std::string> labels(const ChartData& d, int panel) {
  std::vector<std::string> out;
  for (const auto& l : d.lines)
    if (l.panel == panel && !l.label.empty()) out.push_back(l.label);
  return out;
}

// Searches all panels and returns the first match, or nullptr. The pointer leads into d.lines, so
// the ChartData must be kept in a variable for as long as the line is used.
const ChartLine* line(const ChartData& d, const std::string& label) {
  for (const auto& l : d.lines)
    if (l.label == label) return &l;
  return nullptr;
}

std::vector<int> ratios(const ChartData& d) {
  std::vector<int> r;
  for (const auto& p : d.panels) r.push_back(p.ratio);
  return r;
}

}  // namespace

TEST(ChartData, PanelsPerStockAndKind) {
  const core::PriceTable daily = chartfix::daily_bars(2000);
  // The flow tables cover the last bars of the daily table; the third argument, false, gives one
  // without closes, from which no amounts can be drawn.
  const core::InvestorFlowTable flow = chartfix::flow_for(daily, 150);
  const core::InvestorFlowTable no_closes = chartfix::flow_for(daily, 150, false);
  // Rows that end years before the shown bars.
  const core::InvestorFlowTable old_flow =
      chartfix::flow_for(chartfix::daily_bars(400, core::make_date(2020, 1, 3)), 100);
  struct Case {
    const char* name;
    const core::InvestorFlowTable* flow;
    std::vector<int> ratios;
    // Expected panel positions, with -1 for a panel that is absent. The first three panels are
    // always there in these cases, so the flow panels can start at 3 at the earliest.
    int quantity, amount;
  } cases[] = {
      {"no flow (US stock)", nullptr, {6, 2, 2}, -1, -1},
      {"flow with closes", &flow, {6, 2, 2, 2, 2}, 3, 4},
      {"flow without closes: no amounts", &no_closes, {6, 2, 2, 2}, 3, -1},
      {"flow only before the shown bars", &old_flow, {6, 2, 2}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChartData d = app::make_chart_data(daily, ChartKind::Daily, c.flow);
    EXPECT_EQ(ratios(d), c.ratios);
    EXPECT_EQ(d.quantity_panel, c.quantity);
    EXPECT_EQ(d.amount_panel, c.amount);
    EXPECT_EQ(d.shown.size(), 120u);
    EXPECT_EQ(d.shown.dates.back(), daily.dates.back());
    EXPECT_EQ(d.panels[2].y_title, "RSI");
    // Skips the -1 cases, which the cast to size_t would turn into a huge index.
    if (c.quantity > 0) {
      EXPECT_EQ(d.panels[static_cast<size_t>(c.quantity)].y_title, "수량");
    }
    if (c.amount > 0) {
      EXPECT_EQ(d.panels[static_cast<size_t>(c.amount)].y_title, "금액");
    }
  }
}

TEST(ChartData, LegendTextsCarryTheKindsUnitAndWindow) {
  const core::PriceTable daily = chartfix::daily_bars(2000);
  const core::InvestorFlowTable flow = chartfix::flow_for(daily, 1400);
  // The table differs per kind, but the flow is passed as daily rows each time. Volume averages
  // use 5, 20, 60 and 120 bars of any kind, while the flow window changes: 5 days, 4 weeks or 3
  // months.
  struct Case {
    ChartKind kind;
    const core::PriceTable table;
    size_t shown;
    std::vector<std::string> volume, quantity, amount;
  } cases[] = {
      {ChartKind::Daily,
       daily,
       120,
       {"거래량 5일 평균", "거래량 20일 평균", "거래량 60일 평균", "거래량 120일 평균"},
       {"외국인 보유주식수 5일 이동평균(좌축)", "기관 누적순매수량 5일 이동평균(우축, 추세용)"},
       {"외국인 보유금액 5일 이동평균(좌축)", "기관 누적순매수금액 5일 이동평균(우축, 추세용)"}},
      {ChartKind::Weekly,
       core::fetch_weekly(daily),
       104,
       {"거래량 5주 평균", "거래량 20주 평균", "거래량 60주 평균", "거래량 120주 평균"},
       {"외국인 보유주식수 4주 이동평균(좌축)", "기관 누적순매수량 4주 이동평균(우축, 추세용)"},
       {"외국인 보유금액 4주 이동평균(좌축)", "기관 누적순매수금액 4주 이동평균(우축, 추세용)"}},
      {ChartKind::Monthly,
       core::fetch_monthly(daily),
       60,
       {"거래량 5월 평균", "거래량 20월 평균", "거래량 60월 평균"},  // 92 months: no 120-month line
       {"외국인 보유주식수 3월 이동평균(좌축)", "기관 누적순매수량 3월 이동평균(우축, 추세용)"},
       {"외국인 보유금액 3월 이동평균(좌축)", "기관 누적순매수금액 3월 이동평균(우축, 추세용)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const ChartData d = app::make_chart_data(c.table, c.kind, &flow);
    EXPECT_EQ(d.shown.size(), c.shown);
    EXPECT_EQ(labels(d, app::VOLUME_PANEL), c.volume);
    EXPECT_EQ(labels(d, app::RSI_PANEL), std::vector<std::string>{"RSI(14)"});
    EXPECT_EQ(labels(d, 3), c.quantity);
    EXPECT_EQ(labels(d, 4), c.amount);
    // Left and right axes of the flow panels.
    EXPECT_FALSE(line(d, c.quantity[0])->right_axis);
    EXPECT_TRUE(line(d, c.quantity[1])->right_axis);
    EXPECT_EQ(line(d, c.amount[1])->color, "#c0392b");
    EXPECT_DOUBLE_EQ(line(d, c.amount[1])->width_pt, 1.3);
  }
}

TEST(ChartData, ThreeYearListingShowsThirtySixMonthsWithoutTheLongAverages) {
  // Weekdays from 2023-08-01 to 2026-07-31: 36 calendar months.
  const core::PriceTable daily = chartfix::daily_bars(784, core::make_date(2026, 7, 31));
  // Guards the premise: if the fixture's calendar changed, the 36 months expected below would no
  // longer follow from 784 bars.
  ASSERT_EQ(core::iso_date(daily.dates.front()), "2023-08-01");
  const ChartData monthly = app::make_chart_data(core::fetch_monthly(daily), ChartKind::Monthly, nullptr);
  // Monthly charts show up to 60 bars, so all 36 appear. That is enough for the 5 and 20 month
  // averages but not for 60 or 120, whereas the 784 daily bars carry all four.
  EXPECT_EQ(monthly.shown.size(), 36u);
  EXPECT_EQ(labels(monthly, app::VOLUME_PANEL), (std::vector<std::string>{"거래량 5월 평균", "거래량 20월 평균"}));
  const ChartData d = app::make_chart_data(daily, ChartKind::Daily, nullptr);
  EXPECT_EQ(labels(d, app::VOLUME_PANEL).size(), 4u);
}

TEST(ChartData, AveragesAndRsiRunOverTheWholeHistory) {
  const core::PriceTable daily = chartfix::daily_bars(300);
  const ChartData d = app::make_chart_data(daily, ChartKind::Daily, nullptr);
  // The first shown bar (index 180 of the history) already has its 120-bar average.
  const ChartLine* avg120 = line(d, "거래량 120일 평균");
  ASSERT_NE(avg120, nullptr);
  // The window ending at index 180 covers indexes 61 to 180, which is 120 values; the end iterator
  // at 181 is exclusive.
  const double expected = std::accumulate(daily.Volume.begin() + 61, daily.Volume.begin() + 181, 0.0) / 120;
  EXPECT_NEAR(avg120->values.front(), expected, 1e-6);
  const ChartLine* rsi = line(d, "RSI(14)");
  ASSERT_NE(rsi, nullptr);
  const core::Series full = core::rsi(daily.Close, 14);
  // RSI is computed on all 300 closes and then cut to the last 120. Since NaN is not equal to
  // itself, this comparison also fails if the shown part has a gap.
  EXPECT_EQ(rsi->values, std::vector<double>(full.end() - 120, full.end()));
  EXPECT_EQ(d.lines.size(), 7u);  // four averages, RSI, 70 and 30
  // The bands have no label, so they can't be looked up with line(); their fixed places after the
  // averages and the RSI line are part of what is checked.
  const ChartLine& band = d.lines[5];
  EXPECT_TRUE(band.dashed);
  EXPECT_TRUE(band.label.empty());
  EXPECT_EQ(band.values, std::vector<double>(120, 70.0));
  EXPECT_EQ(d.lines[6].values, std::vector<double>(120, 30.0));
}

TEST(ChartData, FewerThanFifteenClosesLeaveTheRsiPanelEmpty) {
  // RSI(14) needs 14 price changes and so 15 closes; 14 bars give only 13 changes. The panel
  // itself stays, but the 70 and 30 bands go along with the RSI line.
  const ChartData d = app::make_chart_data(chartfix::daily_bars(14), ChartKind::Daily, nullptr);
  EXPECT_EQ(d.shown.size(), 14u);
  EXPECT_EQ(d.panels.size(), 3u);
  EXPECT_TRUE(
      std::none_of(d.lines.begin(), d.lines.end(), [](const ChartLine& l) { return l.panel == app::RSI_PANEL; }));
  EXPECT_EQ(labels(d, app::VOLUME_PANEL), (std::vector<std::string>{"거래량 5일 평균"}));  // 5 fits, 20 does not
}

TEST(ChartData, ColumnsShorterThanTheDatesAreAnError) {
  core::PriceTable t = chartfix::daily_bars(50);
  // Leaves 49 highs for 50 dates. The mismatch must be refused with an exception and not drawn
  // with shifted or missing bars.
  t.High.pop_back();
  EXPECT_THROW(app::make_chart_data(t, ChartKind::Daily, nullptr), std::invalid_argument);
}

TEST(ChartData, EmptyHistoryHasNothingToShow) {
  // With no bars at all even the panels are left out, unlike a short history, which keeps its
  // three.
  const ChartData d = app::make_chart_data(core::PriceTable{}, ChartKind::Weekly, nullptr);
  EXPECT_TRUE(d.shown.empty());
  EXPECT_TRUE(d.panels.empty());
}

TEST(ChartData, FlowLinesAreTrailingMeansOfTheGroupedTableAlignedByDate) {
  const core::PriceTable daily = chartfix::daily_bars(1500);
  const core::InvestorFlowTable flow = chartfix::flow_for(daily, 1400);
  {
    const ChartData d = app::make_chart_data(daily, ChartKind::Daily, &flow);
    const auto& held = line(d, "외국인 보유주식수 5일 이동평균(좌축)")->values;
    const auto& src = flow.외국인보유주수;
    // The last shown bar and the last flow row share a date, so the line's last value is the plain
    // mean of the table's last five holdings.
    EXPECT_NEAR(held.back(), std::accumulate(src.end() - 5, src.end(), 0.0) / 5, 1e-6);
  }
  {
    const core::PriceTable weekly = core::fetch_weekly(daily);
    const ChartData d = app::make_chart_data(weekly, ChartKind::Weekly, &flow);
    // Grouping comes before averaging: the daily rows become weeks ending on Friday, and the line
    // then averages four weekly values, not twenty daily ones.
    const core::InvestorFlowTable grouped = core::resample_foreign_trading(flow, "W-FRI");
    const auto& cum = line(d, "기관 누적순매수금액 4주 이동평균(우축, 추세용)")->values;
    const auto& src = grouped.기관누적순매수금액;
    // The check below relies on this: if the last dates differed, the line's last value would not
    // belong to the last grouped row.
    EXPECT_EQ(grouped.dates.back(), weekly.dates.back());
    EXPECT_NEAR(cum.back(), std::accumulate(src.end() - 4, src.end(), 0.0) / 4, 1e-3);
  }
  {
    // A short table covers only the last shown bars: earlier bars are gaps.
    const core::InvestorFlowTable recent = chartfix::flow_for(daily, 30);
    const ChartData d = app::make_chart_data(daily, ChartKind::Daily, &recent);
    const auto& held = line(d, "외국인 보유주식수 5일 이동평균(좌축)")->values;
    // With 120 bars shown and 30 flow rows, the rows fill positions 90 to 119, so 89 is the last
    // gap.
    EXPECT_TRUE(std::isnan(held[89]));
    EXPECT_DOUBLE_EQ(held[90], recent.외국인보유주수.front());  // the first row keeps its own value
  }
}

TEST(ChartData, TrailingMeanAndDateAlignment) {
  const double n = core::NaN;
  // The window is cut short at the start, and gaps count neither in the sum nor in the divisor:
  // {4, NaN, 6} with window 3 ends in (4 + 6) / 2 = 5. A window holding only gaps stays NaN, as at
  // the fourth place of the second case.
  struct Case {
    std::vector<double> in;
    size_t w;
    std::vector<double> out;
  } cases[] = {
      {{1, 2, 3, 4}, 2, {1, 1.5, 2.5, 3.5}},
      {{n, 2, n, n, 8}, 2, {n, 2, 2, n, 8}},
      {{4, n, 6}, 3, {4, 4, 5}},
  };
  for (const auto& c : cases) {
    const auto got = app::trailing_mean(c.in, c.w);
    ASSERT_EQ(got.size(), c.out.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // NaN never compares equal, so expected gaps need their own check.
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        EXPECT_DOUBLE_EQ(got[i], c.out[i]) << i;
      }
    }
  }
  const auto d = [](unsigned day) { return core::make_date(2026, 7, day); };
  // Only exact dates match. Day 2 is not filled from day 1, nor day 7 from day 6, and the value 60
  // of day 6 is dropped because no target date asks for it.
  const auto got = app::align_by_date({d(1), d(3), d(6)}, {10, 30, 60}, {d(1), d(2), d(3), d(7)});
  EXPECT_EQ(got[0], 10);
  EXPECT_TRUE(std::isnan(got[1]));
  EXPECT_EQ(got[2], 30);
  EXPECT_TRUE(std::isnan(got[3]));
}
