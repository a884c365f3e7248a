#pragma once
// Small handmade bar tables for the engine tests.
#include <cstddef>
#include <utility>
#include <vector>

#include "model/price_table.h"

namespace testbars {

// One bar per calendar day from 2024-01-01 (the analysis functions read positions, not weekdays).
inline core::Date day(size_t i) {
  return core::make_date(2024, 1, 1) + std::chrono::days(static_cast<int>(i));
}

// Bars with Open = High = Low = Close and a constant volume.
inline core::PriceTable from_closes(const std::vector<double>& closes, double volume = 1000) {
  core::PriceTable t;
  for (size_t i = 0; i < closes.size(); ++i) t.push_back(day(i), closes[i], closes[i], closes[i], closes[i], volume);
  return t;
}

// Bars from explicit columns (Open = Close).
inline core::PriceTable from_hlc(const std::vector<double>& high, const std::vector<double>& low,
                                 const std::vector<double>& close, double volume = 1000) {
  core::PriceTable t;
  for (size_t i = 0; i < close.size(); ++i) t.push_back(day(i), close[i], high[i], low[i], close[i], volume);
  return t;
}

// n bars that all close at `price` and carry no swing point of their own: highs fall and lows
// rise bar by bar, both within 1% of the price. Swing lows ("dips") and swing highs ("peaks") are
// then placed at chosen bars (keep them at least 6 bars from either end). `top`, when set, is the
// high of the first bar, which can never be a swing point: it fixes the highest high of the table.
struct LevelTable {
  double price = 10000;
  size_t n = 20;
  std::vector<std::pair<size_t, double>> dips = {}, peaks = {};
  double top = 12000;  // 0: no special first bar

  core::PriceTable build() const {
    std::vector<double> high(n), low(n), close(n, price);
    const double step = price * 0.009 / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
      high[i] = price * 1.01 - static_cast<double>(i) * step;
      low[i] = price * 0.99 + static_cast<double>(i) * step;
    }
    if (top > 0) high[0] = top;
    for (auto [i, v] : dips) low[i] = v;
    for (auto [i, v] : peaks) high[i] = v;
    return from_hlc(high, low, close);
  }
};

}  // namespace testbars
