#include "engine/price_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "market_data/reader.h"

namespace core {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A short column gains NaN at its end and a long one is cut, so any row index below n is valid in
// it.
std::vector<double> fitted(std::vector<double> col, size_t n) {
  col.resize(n, NaN);
  return col;
}

}  // namespace

// Digits and other non-letters end a word, so "52w high" becomes "52W High"; bytes outside ASCII
// pass through unchanged.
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
  // The cast drops the fraction: 3 years is 1095.75, hence 1095 days.
  const Date start = end - std::chrono::days(static_cast<long long>(years * 365.25));
  market_data::Bars bars = market_data::reader().daily(code, start, end);

  PriceTable t;
  // The count is read before the dates are moved away.
  const size_t n = bars.dates.size();
  t.dates = std::move(bars.dates);
  std::vector<double>* fields[] = {&t.Open, &t.High, &t.Low, &t.Close, &t.Volume};
  const char* names[] = {"Open", "High", "Low", "Close", "Volume"};
  bool filled[5] = {};
  for (auto& [raw_name, values] : bars.columns) {
    std::string name = title_case(raw_name);
    bool used = false;
    for (int k = 0; k < 5 && !used; ++k) {
      // The first column of a name wins; if "open" and "OPEN" both arrive, the second goes to
      // extra as "Open".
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
  // The order test compares bin keys, not dates: two swapped days of one week still count as
  // ordered and keep their table order.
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

  // A key went backwards, so the partial runs are dropped and all rows are grouped again; the map
  // sorts the bins and joins rows of one bin that lie apart.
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
  // The NaN start lets the first present value in, since a comparison with NaN is false.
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

namespace {

// The first and last day of the bin that holds a date.
struct Span {
  Date first, last;
};

Span week_span(Date d) {
  // Day 1 (1970-01-02) was a Friday: the Saturday..Friday weeks are days [7q - 5, 7q + 1].
  const long long n = d.time_since_epoch().count() + 5;
  const long long q = n >= 0 ? n / 7 : -((6 - n) / 7);  // floor(n / 7)
  const Date friday{std::chrono::days(7 * q + 1)};
  return {friday - std::chrono::days(6), friday};
}

Span month_span(Date d) {
  const std::chrono::year_month_day ymd{d};
  return {
      std::chrono::sys_days{ymd.year() / ymd.month() / 1},
      std::chrono::sys_days{std::chrono::year_month_day_last{ymd.year(), std::chrono::month_day_last{ymd.month()}}}};
}

// Helpers of the fold over rows [from, to) of one column, skipping missing values.
double first_value(const double* col, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (!std::isnan(col[i])) return col[i];
  return NaN;
}

double last_value(const double* col, size_t from, size_t to) {
  for (size_t i = to; i > from; --i)
    if (!std::isnan(col[i - 1])) return col[i - 1];
  return NaN;
}

bool has_value(const double* col, size_t from, size_t to) {
  return !std::isnan(first_value(col, from, to));
}

double sum_skipping_gaps(const double* col, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i)
    if (!std::isnan(col[i])) sum += col[i];
  return sum;
}

// Bins are runs of consecutive rows when dates ascend: one pass, the bin's span computed only
// where a run starts, each run folded to OHLCV as it is read. Gives nullopt when a row falls in
// an earlier bin than the one before it (the caller then groups by key).
template <Span (*span)(Date)>
std::optional<PriceTable> resample_runs(const PriceTable& daily, size_t bound) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const size_t n = daily.size();
  const size_t cap = std::min(n, bound);
  // Written by index into columns sized for every possible bin, then cut to the bins kept: no
  // call inside the loop, so the running values stay in registers.
  PriceTable out;
  out.dates.resize(cap);
  for (auto* col : {&out.Open, &out.High, &out.Low, &out.Close, &out.Volume}) col->resize(cap);
  Date* oD = out.dates.data();
  double *oO = out.Open.data(), *oH = out.High.data(), *oL = out.Low.data(), *oC = out.Close.data(),
         *oV = out.Volume.data();
  const double *O = daily.Open.data(), *H = daily.High.data(), *L = daily.Low.data(), *C = daily.Close.data(),
               *V = daily.Volume.data();
  const Date* D = daily.dates.data();
  size_t i = 0, kept = 0;
  Date prev_last{};
  while (i < n) {
    const Span s = span(D[i]);
    if (i > 0 && s.last < prev_last) return std::nullopt;
    prev_last = s.last;
    // One unsigned comparison per row: a date before the span wraps round to a large offset.
    const auto width = static_cast<unsigned long long>((s.last - s.first).count());
    // The run's rows first, folding only what needs no test per row: the extremes (a missing
    // value fails the comparison and drops out) and the plain sum.
    double h = -kInf, l = kInf, v = 0;
    size_t j = i;
    do {
      h = H[j] > h ? H[j] : h;
      l = L[j] < l ? L[j] : l;
      v += V[j];
      ++j;
    } while (j < n && static_cast<unsigned long long>((D[j] - s.first).count()) <= width);
    const size_t from = i;
    i = j;
    // A missing volume made the sum NaN: add again without the gaps. An extreme still at its
    // start value either had no value or only that infinity.
    if (std::isnan(v)) v = sum_skipping_gaps(V, from, j);
    if ((h == -kInf && !has_value(H, from, j)) || (l == kInf && !has_value(L, from, j))) continue;
    const double o = first_value(O, from, j), c = last_value(C, from, j);
    if (std::isnan(o) || std::isnan(c) || std::isnan(v)) continue;
    oD[kept] = s.last;
    oO[kept] = o;
    oH[kept] = h;
    oL[kept] = l;
    oC[kept] = c;
    oV[kept] = v;
    ++kept;
  }
  out.dates.resize(kept);
  for (auto* col : {&out.Open, &out.High, &out.Low, &out.Close, &out.Volume}) col->resize(kept);
  return out;
}

PriceTable resample_by_key(const PriceTable& daily, BinKey key) {
  PriceTable out;
  for (const Bin& b : group_by_bin(daily.dates, key)) {
    const double o = bin_first(daily.Open, b.rows), h = bin_max(daily.High, b.rows), l = bin_min(daily.Low, b.rows),
                 c = bin_last(daily.Close, b.rows), v = bin_sum(daily.Volume, b.rows);
    if (std::isnan(o) || std::isnan(h) || std::isnan(l) || std::isnan(c) || std::isnan(v)) continue;
    out.push_back(b.key, o, h, l, c, v);
  }
  return out;
}

}  // namespace

PriceTable resample_ohlcv(const PriceTable& daily, BinKey key) {
  if (daily.empty()) return {};
  // Output rows at most: the bins the date span can touch.
  const long long span_days = (daily.dates.back() - daily.dates.front()).count();
  std::optional<PriceTable> runs;
  if (key == bin_key_week && span_days >= 0) {
    runs = resample_runs<week_span>(daily, static_cast<size_t>(span_days / 7 + 2));
  } else if (key == bin_key_month && span_days >= 0) {
    runs = resample_runs<month_span>(daily, static_cast<size_t>(span_days / 28 + 2));
  }
  return runs ? std::move(*runs) : resample_by_key(daily, key);
}

PriceTable fetch_weekly(const PriceTable& daily) {
  return resample_ohlcv(daily, bin_key_week);
}
PriceTable fetch_monthly(const PriceTable& daily) {
  return resample_ohlcv(daily, bin_key_month);
}

}  // namespace core
