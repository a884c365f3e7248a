// The whole analysis of one stock on 3,000 daily bars (about 12 years): weekly and monthly bars,
// position and signal, the verdict, the full scorecard, the blend and the price statistics.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <numbers>
#include <string>

#include "analysis/read.h"
#include "analysis/signal_history.h"
#include "engine/price_data.h"
#include "engine/verdict.h"

namespace {

// A seeded random walk with a 20-bar swing, ending on a breakout day (3% up on triple volume).
core::PriceTable make_daily(size_t n) {
  // The fixed seed repeats the same bars on every run of one build, so timings can be compared;
  // another standard library may draw other numbers from the same seed.
  std::mt19937_64 rng(20261220);
  std::normal_distribution<double> step(0.0004, 0.015);
  core::PriceTable t;
  core::Date d = core::make_date(2013, 1, 2);
  double level = 50000, prev = level;
  for (size_t i = 0; i < n; ++i, d += std::chrono::days{1}) {
    // Weekends are skipped without using up an index, so the table still gets exactly n bars:
    // after a Friday, d moves to Saturday and then on to Monday.
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    level *= std::exp(step(rng));
    // The swing scales the close only, not level, so it never accumulates in the random walk.
    double c = level * (1 + 0.04 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 20));
    double v = 1e6 * (1 + 0.3 * std::sin(static_cast<double>(i)));
    if (i == n - 1) {
      c = prev * 1.03;
      v = 3e6;
    }
    // Each bar opens at the previous close, so there are no gaps; the first one opens at its own
    // close.
    double o = i ? prev : c;
    t.push_back(d, o, std::max(o, c) * 1.004, std::min(o, c) * 0.996, c, v);
    prev = c;
  }
  return t;
}

core::InvestorFlowTable make_flow(const core::PriceTable& daily, size_t rows) {
  core::InvestorFlowTable f;
  // rows must not exceed daily.size(): with 100 bars and 156 rows the unsigned subtraction wraps
  // to a huge start and the table stays empty. The two modulo tests flip the signs at different
  // rhythms, so both flows mix buying and selling, sometimes in opposite directions.
  for (size_t i = daily.size() - rows; i < daily.size(); ++i)
    f.push_back(daily.dates[i], (i % 3 == 0 ? -1.0 : 1.0) * 1000, (i % 4 == 0 ? -1.0 : 1.0) * 2000, 5e6,
                30 + 0.01 * static_cast<double>(i % 50), daily.Close[i], daily.Volume[i]);
  f.derive();
  return f;
}

// The daily bars, flow and fundamentals are made once, outside the timed loop. Weekly and monthly
// bars are rebuilt in each pass, so their cost counts. ReadInputs holds pointers, so the tables
// must outlive the read_stock call.
void BM_analyze_stock(benchmark::State& state) {
  const core::PriceTable daily = make_daily(3000);
  const core::InvestorFlowTable flow = make_flow(daily, 156);
  core::Fundamentals fund;
  fund.기준 = "2025년 연간 실적";
  fund.PER = "23.45배";
  fund.PER값 = 23.45;
  fund.PER비교 = "최근 5개년 평균 PER 20.1배 대비 +17% (평균보다 비쌈)";
  fund.영업이익률 = "12.3%";
  fund.영업이익률값 = 12.3;
  fund.매출성장률 = "+8.1%";
  fund.매출성장률값 = 8.1;
  const std::vector<std::string> themes = {"반도체"};
  std::string signal;

  for (auto _ : state) {
    core::PriceTable weekly = core::fetch_weekly(daily);
    core::PriceTable monthly = core::fetch_monthly(daily);
    analysis::ReadInputs in;
    in.daily = &daily;
    in.weekly = &weekly;
    in.monthly = &monthly;
    in.fundamentals = &fund;
    in.flow = &flow;
    in.themes = &themes;
    analysis::Reading reading = analysis::read_stock(in);
    core::InfoMap stats = core::get_price_stats(daily);
    // Keeps the compiler from dropping work whose result is otherwise unused.
    benchmark::DoNotOptimize(reading);
    benchmark::DoNotOptimize(stats);
    signal = reading.stages.signal.code;
  }
  // The label shows which signal the bars led to, so a changed result is noticed beside a changed
  // time.
  state.SetLabel(signal);
}
BENCHMARK(BM_analyze_stock)->Unit(benchmark::kMicrosecond);

// Every day of the same 3,000 bars read again from the bars up to it, with the calls and the summary.
void BM_signal_history(benchmark::State& state) {
  const core::PriceTable daily = make_daily(3000);
  size_t calls = 0;
  for (auto _ : state) {
    analysis::SignalHistory h = analysis::signal_history(daily);
    // The bars do not change between passes, so the count of the last pass serves for the label.
    calls = h.calls.size();
    benchmark::DoNotOptimize(h);
  }
  state.SetLabel(std::to_string(calls) + " calls");
}
BENCHMARK(BM_signal_history)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Times only the weekly and monthly step that BM_analyze_stock also contains, on the same bars, so
// its share of the whole analysis can be estimated.
void BM_weekly_monthly(benchmark::State& state) {
  const core::PriceTable daily = make_daily(3000);
  size_t bars = 0;
  for (auto _ : state) {
    core::PriceTable weekly = core::fetch_weekly(daily);
    core::PriceTable monthly = core::fetch_monthly(daily);
    bars = weekly.size() + monthly.size();
    benchmark::DoNotOptimize(weekly);
    benchmark::DoNotOptimize(monthly);
  }
  state.SetLabel(std::to_string(bars) + " bars");
}
BENCHMARK(BM_weekly_monthly)->Unit(benchmark::kMicrosecond);

}  // namespace
