#pragma once
// Daily, weekly or monthly bars, oldest first, one per date. A missing value is a quiet NaN.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace core {

using Date = std::chrono::sys_days;

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct PriceTable {
  std::vector<Date> dates;
  std::vector<double> Open, High, Low, Close, Volume;
  // Further columns a source supplies (an adjusted close, a daily change); the engine reads
  // only the five above, and weekly and monthly tables carry none.
  std::vector<std::pair<std::string, std::vector<double>>> extra;

  size_t size() const { return dates.size(); }
  bool empty() const { return dates.empty(); }

  void push_back(Date d, double o, double h, double l, double c, double v) {
    dates.push_back(d);
    Open.push_back(o);
    High.push_back(h);
    Low.push_back(l);
    Close.push_back(c);
    Volume.push_back(v);
  }

  // Rows [from, size()): the last n bars (the whole table when it is shorter).
  PriceTable tail(size_t n) const {
    PriceTable t;
    size_t from = n >= size() ? 0 : size() - n;
    auto cut = [from](const std::vector<double>& v) { return std::vector<double>(v.begin() + from, v.end()); };
    t.dates.assign(dates.begin() + from, dates.end());
    t.Open = cut(Open);
    t.High = cut(High);
    t.Low = cut(Low);
    t.Close = cut(Close);
    t.Volume = cut(Volume);
    for (const auto& [name, col] : extra) t.extra.emplace_back(name, cut(col));
    return t;
  }
};

// "YYYY-MM-DD"
inline std::string iso_date(Date d) {
  std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

inline Date make_date(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

}  // namespace core
