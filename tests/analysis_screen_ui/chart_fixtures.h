#pragma once
// Small deterministic price and flow tables for the chart tests (no Qt, no network).
#include <chrono>
#include <cmath>
#include <cstddef>

#include "model/investor_flow_table.h"
#include "model/price_table.h"

namespace chartfix {

// `n` weekday bars ending on `last` (a weekday), oldest first: a wavy walk with rising and
// falling candles and varying volume.
inline core::PriceTable daily_bars(size_t n, core::Date last = core::make_date(2026, 7, 17)) {
  std::vector<core::Date> dates;
  for (core::Date d = last; dates.size() < n; d -= std::chrono::days{1}) {
    const std::chrono::weekday wd{d};
    if (wd != std::chrono::Saturday && wd != std::chrono::Sunday) dates.push_back(d);
  }
  core::PriceTable t;
  double prev = 50000;
  for (size_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(k);
    const double close = 50000 + 6000 * std::sin(i / 17.0) + 2500 * std::sin(i / 3.1) + 15 * i;
    const double open = prev;
    const double high = std::max(open, close) * 1.012;
    const double low = std::min(open, close) * 0.988;
    const double volume = 1'000'000 + static_cast<double>((k * 7919) % 600'000);
    t.push_back(dates[n - 1 - k], open, high, low, close, volume);
    prev = close;
  }
  return t;
}

// Daily flow rows for the last `days` bars of `daily`; closes joined unless `with_closes` is off.
inline core::InvestorFlowTable flow_for(const core::PriceTable& daily, size_t days, bool with_closes = true) {
  core::InvestorFlowTable f;
  const size_t from = days >= daily.size() ? 0 : daily.size() - days;
  for (size_t r = from; r < daily.size(); ++r) {
    const double i = static_cast<double>(r - from);
    f.push_back(daily.dates[r], 20000 * std::sin(i / 5.0), 15000 * std::cos(i / 4.0), 3'000'000 + 1000 * i, 52.0,
                with_closes ? daily.Close[r] : core::NaN, daily.Volume[r]);
  }
  f.derive();
  return f;
}

}  // namespace chartfix
