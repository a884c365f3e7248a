#include "engine/price_data.h"

#include <cmath>
#include <map>

#include "market_data/reader.h"

namespace core {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::vector<double> fitted(std::vector<double> col, size_t n) {
  col.resize(n, NaN);
  return col;
}

}  // namespace

std::string title_case(std::string_view name) {
  std::string out(name);
  bool in_word = false;
  for (char& c : out) {
    if (!is_ascii_letter(c)) {
      in_word = false;
      continue;
    }
    if (in_word)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    in_word = true;
  }
  return out;
}

PriceTable fetch_daily(const std::string& code, double years) {
  const Date end = today_local();
  const Date start = end - std::chrono::days(static_cast<long long>(years * 365.25));
  market_data::Bars bars = market_data::reader().daily(code, start, end);

  PriceTable t;
  const size_t n = bars.dates.size();
  t.dates = std::move(bars.dates);
  std::vector<double>* fields[] = {&t.Open, &t.High, &t.Low, &t.Close, &t.Volume};
  const char* names[] = {"Open", "High", "Low", "Close", "Volume"};
  bool filled[5] = {};
  for (auto& [raw_name, values] : bars.columns) {
    std::string name = title_case(raw_name);
    bool used = false;
    for (int k = 0; k < 5 && !used; ++k) {
      if (!filled[k] && name == names[k]) {
        *fields[k] = fitted(std::move(values), n);
        filled[k] = used = true;
      }
    }
    if (!used) t.extra.emplace_back(std::move(name), fitted(std::move(values), n));
  }
  for (int k = 0; k < 5; ++k)
    if (!filled[k]) fields[k]->assign(n, NaN);
  return t;
}

std::vector<Bin> group_by_bin(const std::vector<Date>& dates, BinKey key) {
  // Tables come oldest first, so bins are runs of consecutive rows: one pass, no map.
  std::vector<Bin> runs;
  runs.reserve(dates.size() / 4 + 1);
  bool ordered = true;
  for (size_t i = 0; i < dates.size() && ordered; ++i) {
    const Date k = key(dates[i]);
    if (!runs.empty() && runs.back().key == k)
      runs.back().rows.push_back(i);
    else if (runs.empty() || runs.back().key < k)
      runs.push_back(Bin{k, {i}});
    else
      ordered = false;
  }
  if (ordered) return runs;

  std::map<Date, std::vector<size_t>> bins;
  for (size_t i = 0; i < dates.size(); ++i) bins[key(dates[i])].push_back(i);
  std::vector<Bin> out;
  out.reserve(bins.size());
  for (auto& [k, rows] : bins) out.push_back(Bin{k, std::move(rows)});
  return out;
}

double bin_first(const std::vector<double>& col, const std::vector<size_t>& rows) {
  for (size_t r : rows)
    if (!std::isnan(col[r])) return col[r];
  return NaN;
}

double bin_last(const std::vector<double>& col, const std::vector<size_t>& rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (!std::isnan(col[*it])) return col[*it];
  return NaN;
}

double bin_max(const std::vector<double>& col, const std::vector<size_t>& rows) {
  double m = NaN;
  for (size_t r : rows)
    if (!std::isnan(col[r]) && (std::isnan(m) || col[r] > m)) m = col[r];
  return m;
}

double bin_min(const std::vector<double>& col, const std::vector<size_t>& rows) {
  double m = NaN;
  for (size_t r : rows)
    if (!std::isnan(col[r]) && (std::isnan(m) || col[r] < m)) m = col[r];
  return m;
}

double bin_sum(const std::vector<double>& col, const std::vector<size_t>& rows) {
  double s = 0;
  for (size_t r : rows)
    if (!std::isnan(col[r])) s += col[r];
  return s;
}

PriceTable resample_ohlcv(const PriceTable& daily, BinKey key) {
  PriceTable out;
  for (const Bin& b : group_by_bin(daily.dates, key)) {
    const double o = bin_first(daily.Open, b.rows), h = bin_max(daily.High, b.rows), l = bin_min(daily.Low, b.rows),
                 c = bin_last(daily.Close, b.rows), v = bin_sum(daily.Volume, b.rows);
    if (std::isnan(o) || std::isnan(h) || std::isnan(l) || std::isnan(c) || std::isnan(v)) continue;
    out.push_back(b.key, o, h, l, c, v);
  }
  return out;
}

PriceTable fetch_weekly(const PriceTable& daily) {
  return resample_ohlcv(daily, bin_key_week);
}
PriceTable fetch_monthly(const PriceTable& daily) {
  return resample_ohlcv(daily, bin_key_month);
}

}  // namespace core
