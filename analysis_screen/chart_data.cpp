/*
 * Computes the panels and lines of the chart as plain numbers, with NaN for a missing value
 * throughout. make_chart_data cuts the shown bars first, then appends volume averages, RSI and
 * flow lines in drawing order, keeping price averages in a list of their own. Flow columns are
 * smoothed on their own rows by trailing_mean and only then matched to the shown bars by
 * align_by_date. The two flow panels are appended only when they have something in view, so their
 * indices are settled during the run.
 */
#include "analysis_screen/chart_data.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "engine/indicators.h"
#include "engine/investor_flow.h"

namespace app {

namespace {

bool any_value(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
}

// A vector shorter than n comes back whole, so the result can have fewer than n values.
std::vector<double> tail_of(const std::vector<double>& v, size_t n) {
  return std::vector<double>(v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
}

// The flow table with every column at full length (a table built without its derived columns
// gets them computed).
core::InvestorFlowTable complete(const core::InvestorFlowTable& df) {
  // Work on a copy: the padding and derive() below change the table, and the caller's must stay as
  // it is.
  core::InvestorFlowTable t = df;
  bool derived = true;
  for (std::string_view name : core::InvestorFlowTable::kColumns) {
    auto* col = t.column(name);
    if (col->size() == t.size()) continue;
    col->resize(t.size(), core::NaN);
    if (name == "기관누적순매수" || name == "외국인보유금액" || name == "기관누적순매수금액") derived = false;
  }
  // Runs after the loop, when every column has its full length; one derived column of the wrong
  // length is enough to trigger it.
  if (!derived) t.derive();
  return t;
}

// For example "외국인 보유주식수 5일 이동평균(좌축)" on the daily chart.
std::string flow_legend(const char* what, size_t w, const char* unit, const char* side) {
  return std::string(what) + " " + std::to_string(w) + unit + " 이동평균(" + side + ")";
}

}  // namespace

const char* unit_letter(ChartKind kind) {
  switch (kind) {
    case ChartKind::Weekly:
      return "주";
    case ChartKind::Monthly:
      return "월";
    case ChartKind::Daily:
      break;
  }
  return "일";
}

std::vector<double> trailing_mean(const std::vector<double>& x, size_t w) {
  std::vector<double> out(x.size(), core::NaN);
  // Windows are a handful of rows: sum each one afresh (no drift of a running sum).
  for (size_t i = 0; i < x.size() && w > 0; ++i) {
    double sum = 0;
    size_t count = 0;
    // The test keeps the unsigned subtraction from wrapping on the first rows: with w = 3, row 1
    // starts at 0 and row 4 at 2.
    for (size_t j = i + 1 > w ? i + 1 - w : 0; j <= i; ++j)
      if (!std::isnan(x[j])) {
        sum += x[j];
        ++count;
      }
    // Divides by the values present, not by w: {NaN, 4, 6} with w = 3 gives NaN, 4, 5.
    if (count > 0) out[i] = sum / static_cast<double>(count);
  }
  return out;
}

std::vector<double> align_by_date(const std::vector<core::Date>& from, const std::vector<double>& values,
                                  const std::vector<core::Date>& to) {
  std::vector<double> out(to.size(), core::NaN);
  size_t j = 0;
  for (size_t i = 0; i < to.size(); ++i) {
    while (j < from.size() && from[j] < to[i]) ++j;
    // j stays put after a match, so a date repeated in `to` gets the same value again.
    if (j < from.size() && from[j] == to[i] && j < values.size()) out[i] = values[j];
  }
  return out;
}

ChartData make_chart_data(const core::PriceTable& full, ChartKind kind, const core::InvestorFlowTable* flow) {
  ChartData d;
  for (const auto* col : {&full.Open, &full.High, &full.Low, &full.Close, &full.Volume})
    if (col->size() != full.size())
      throw std::invalid_argument("가격 표의 열 길이가 날짜 수와 다릅니다 (" + std::to_string(col->size()) + "/" +
                                  std::to_string(full.size()) + ")");
  // The enum value indexes TAIL_N and FLOW_AVG_WINDOW, so all three must keep the same order.
  const auto k = static_cast<size_t>(kind);
  d.shown = full.tail(TAIL_N[k]);
  if (d.shown.empty()) return d;
  const size_t n = d.shown.size();
  // With 300 daily bars, 120 are shown from index 180 on, and this takes index 179.
  if (full.size() > n) d.close_before = full.Close[full.size() - n - 1];
  const char* unit = unit_letter(kind);

  d.panels = {{6, "", std::nullopt}, {2, "", std::nullopt}, {2, "RSI", std::make_pair(0.0, 100.0)}};
  auto add = [&](ChartLine line) {
    if (any_value(line.values)) d.lines.push_back(std::move(line));
  };

  for (const auto& avg : VOLUME_AVERAGES)
    add({VOLUME_PANEL, false, tail_of(core::sma(full.Volume, avg.n), n), avg.color, 1.0, false,
         "거래량 " + std::to_string(avg.n) + unit + " 평균", ""});

  for (const auto& avg : PRICE_AVERAGES)
    d.price_averages.push_back({PRICE_PANEL, false, tail_of(core::sma(full.Close, avg.n), n), avg.color, 1.0, false,
                                std::to_string(avg.n) + unit + " 이동평균", ""});

  std::vector<double> rsi = tail_of(core::rsi(full.Close, 14), n);
  // Read before the values are moved away. The constant 70 and 30 lines would pass the check in
  // add on their own, so they need this flag.
  const bool rsi_in_view = any_value(rsi);
  add({RSI_PANEL, false, std::move(rsi), RSI_COLOR, 1.0, false, "RSI(14)", "RSI(14)"});
  if (rsi_in_view) {
    add({RSI_PANEL, false, std::vector<double>(n, 70.0), RSI_BAND_COLOR, 0.8, true, "", ""});
    add({RSI_PANEL, false, std::vector<double>(n, 30.0), RSI_BAND_COLOR, 0.8, true, "", ""});
  }

  if (flow && !flow->empty()) {
    core::InvestorFlowTable grouped = kind == ChartKind::Weekly    ? core::resample_foreign_trading(*flow, "W-FRI")
                                      : kind == ChartKind::Monthly ? core::resample_foreign_trading(*flow, "ME")
                                                                   : complete(*flow);
    const size_t w = FLOW_AVG_WINDOW[k];
    // Averaging before aligning lets the first shown bars draw on flow rows older than the view.
    auto column = [&](std::string_view name) {
      return align_by_date(grouped.dates, trailing_mean(*grouped.column(name), w), d.shown.dates);
    };
    std::vector<double> held = column("외국인보유주수");
    // The foreign holding alone decides whether the panel exists; without it the institutional
    // line is not drawn either.
    if (any_value(held)) {
      d.quantity_panel = static_cast<int>(d.panels.size());
      d.panels.push_back({2, "수량", std::nullopt});
      add({d.quantity_panel, false, std::move(held), FLOW_LEFT_COLOR, 1.3, false,
           flow_legend("외국인 보유주식수", w, unit, "좌축"), "외국인 보유주식수"});
      add({d.quantity_panel, true, column("기관누적순매수"), FLOW_RIGHT_COLOR, 1.3, false,
           flow_legend("기관 누적순매수량", w, unit, "우축, 추세용"), "기관 누적순매수량"});
    }
    std::vector<double> value = column("외국인보유금액");
    if (any_value(value)) {
      // Taken before the push, so it is the new panel's index: 4 after a quantity panel, otherwise
      // 3.
      d.amount_panel = static_cast<int>(d.panels.size());
      d.panels.push_back({2, "금액", std::nullopt});
      add({d.amount_panel, false, std::move(value), FLOW_LEFT_COLOR, 1.3, false,
           flow_legend("외국인 보유금액", w, unit, "좌축"), "외국인 보유금액"});
      add({d.amount_panel, true, column("기관누적순매수금액"), FLOW_RIGHT_COLOR, 1.3, false,
           flow_legend("기관 누적순매수금액", w, unit, "우축, 추세용"), "기관 누적순매수금액"});
    }
  }
  return d;
}

}  // namespace app
