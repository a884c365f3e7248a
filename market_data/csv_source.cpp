/*
 * Turns local CSV files into bars and listings. read_bars_csv streams a bars file into number
 * columns, drops unusable rows, then sorts and merges by date; daily cuts the requested range out
 * of its result. listing loads a whole table as text. A missing file means empty bars for daily
 * but an Error for listing, and reader failures are rethrown as Error.
 */
#include "market_data/csv_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>
#include <system_error>

#include "platform/csv.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace fs = std::filesystem;

namespace market_data {

namespace {

// Codes come from user input; only plain ticker characters may become a file name.
bool safe_file_stem(std::string_view s) {
  // With no separators and no leading dot, a name cannot leave the folder. The 32 character limit
  // also covers listing file names, where "listing_" and ".csv" take 12.
  if (s.empty() || s.size() > 32 || s.front() == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
           c == '_' || c == '^';
  });
}

// The whole text must be a number: "1,234" stops at the comma and gives NaN. from_chars rejects a
// leading plus, so it is removed first. It does accept "inf", which is why callers still test for
// finite values.
double parse_number(std::string_view s) {
  if (s.empty()) return core::NaN;
  if (s.front() == '+') s.remove_prefix(1);
  double v = core::NaN;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return core::NaN;
  return v;
}

// Reads the first ten characters and ignores a time after them: "2024-03-05 09:00" gives 5 March.
// "2024-02-30" has the right form but fails the calendar check.
std::optional<core::Date> parse_date(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (s.size() > 10 && s[10] != ' ' && s[10] != 'T') return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  const auto num = [&s](size_t from, size_t len, auto& out) {
    const auto [end, ec] = std::from_chars(s.data() + from, s.data() + from + len, out);
    return ec == std::errc() && end == s.data() + from + len;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

csv::Table read_table(const fs::path& path) {
  try {
    return csv::read_file(path);
  } catch (const std::runtime_error& e) {
    throw Error(e.what());
  }
}

}  // namespace

Bars read_bars_csv(const fs::path& path, BarsCsvNotes* notes) {
  const std::string file = storage::to_utf8(path);
  std::optional<csv::RecordReader> in;
  csv::Row header, row;
  try {
    in.emplace(path, BARS_MAX_LINE_BYTES);
    if (!in->next(header)) throw Error("'" + file + "' 파일에 머리글 행이 없습니다.");
  } catch (const Error&) {
    // Error already carries its final text and passes through; other runtime errors are wrapped
    // below.
    throw;
  } catch (const std::runtime_error& e) {
    throw Error(e.what());
  }
  std::optional<size_t> date_col;
  std::vector<size_t> value_cols;
  for (size_t i = 0; i < header.size(); ++i) {
    // Only the first Date column is the key; a second one is treated as a value column.
    if (!date_col && utf8text::to_lower(header[i]) == "date")
      date_col = i;
    else
      value_cols.push_back(i);
  }
  if (!date_col) throw Error("'" + file + "' 파일에 Date 열이 없습니다.");
  // The price columns a usable row needs to be positive and finite where they are given.
  std::vector<size_t> price_slots;
  // Slots index value_cols and cells, not the columns of the file.
  std::optional<size_t> close_slot;
  for (size_t k = 0; k < value_cols.size(); ++k) {
    const std::string name = utf8text::to_lower(header[value_cols[k]]);
    if (name == "open" || name == "high" || name == "low" || name == "close") price_slots.push_back(k);
    if (name == "close" && !close_slot) close_slot = k;
  }

  // Numbers only, row by row: the texts of a row live only while it is read.
  std::vector<core::Date> dates;
  std::vector<std::vector<double>> values(value_cols.size());
  std::vector<double> cells(value_cols.size());
  BarsCsvNotes seen;
  try {
    while (in->next(row)) {
      const std::string empty;
      // A row too short to reach the date column reads as an empty date and is refused below,
      // whereas missing value cells merely become NaN.
      const std::string& cell = *date_col < row.size() ? row[*date_col] : empty;
      const auto d = parse_date(cell);
      if (!d)
        throw Error("'" + file + "' 파일 " + std::to_string(in->line()) + "행: 날짜를 읽을 수 없습니다: '" + cell +
                    "'");
      for (size_t k = 0; k < value_cols.size(); ++k)
        cells[k] = value_cols[k] < row.size() ? parse_number(row[value_cols[k]]) : core::NaN;
      // A close is required, other prices may be missing. With close 100, an empty open keeps the
      // row and an open of 0 drops it. A file without a close column therefore yields no bars.
      bool usable = close_slot && !std::isnan(cells[*close_slot]);
      for (size_t k : price_slots)
        if (!std::isnan(cells[k]) && !(std::isfinite(cells[k]) && cells[k] > 0)) usable = false;
      if (!usable) {
        ++seen.dropped;
        continue;
      }
      // Dates and all value columns grow together, so one index addresses the same row in each.
      dates.push_back(*d);
      for (size_t k = 0; k < value_cols.size(); ++k) values[k].push_back(cells[k]);
    }
  } catch (const Error&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw Error(e.what());
  }

  // Oldest first, whatever order the file has; of rows of one date, the last in the file.
  std::vector<size_t> order(dates.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The sort must be stable: rows of one date stay in file order, and the loop below keeps the
  // last of them. Rows dated 5, 4, 5 March sort to indices 1, 0, 2; index 0 is merged away and 1
  // and 2 remain.
  std::stable_sort(order.begin(), order.end(), [&dates](size_t a, size_t b) { return dates[a] < dates[b]; });
  std::vector<size_t> keep;
  keep.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && dates[order[i + 1]] == dates[order[i]]) {
      ++seen.merged;
      continue;
    }
    keep.push_back(order[i]);
  }
  // Swapping with an empty vector releases the memory, which clear() would not guarantee.
  std::vector<size_t>().swap(order);

  Bars bars;
  bars.dates.reserve(keep.size());
  for (size_t r : keep) bars.dates.push_back(dates[r]);
  std::vector<core::Date>().swap(dates);
  for (size_t k = 0; k < value_cols.size(); ++k) {
    std::vector<double> column;
    column.reserve(keep.size());
    for (size_t r : keep) column.push_back(values[k][r]);
    // Each source column is freed once copied, so only one column at a time exists twice.
    std::vector<double>().swap(values[k]);
    bars.columns.emplace_back(header[value_cols[k]], std::move(column));
  }
  // Written only on success; after an exception the caller's notes are unchanged.
  if (notes) *notes = seen;
  return bars;
}

CsvSource::CsvSource(fs::path folder) : folder_(std::move(folder)) {}

std::string CsvSource::name() const {
  return "CSV 파일 (" + storage::to_utf8(folder_) + ")";
}

Bars CsvSource::daily(const std::string& code, core::Date start, core::Date end) {
  if (!safe_file_stem(code)) return {};
  const fs::path path = folder_ / storage::from_utf8(code + ".csv");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  Bars all = read_bars_csv(path);
  Bars out;
  std::vector<size_t> keep;
  // Both ends are inclusive, and the ascending order of read_bars_csv is preserved.
  for (size_t i = 0; i < all.dates.size(); ++i)
    if (all.dates[i] >= start && all.dates[i] <= end) keep.push_back(i);
  for (size_t i : keep) out.dates.push_back(all.dates[i]);
  for (auto& [name, values] : all.columns) {
    std::vector<double> v;
    v.reserve(keep.size());
    for (size_t i : keep) v.push_back(values[i]);
    out.columns.emplace_back(std::move(name), std::move(v));
  }
  return out;
}

std::string CsvSource::listing_file_name(const std::string& market) {
  std::string stem;
  for (char c : market) {
    if (c == '/')
      stem.push_back('_');
    else if (c != '&')
      stem.push_back(c);
  }
  return "listing_" + stem + ".csv";
}

Table CsvSource::listing(const std::string& market) {
  const std::string file = listing_file_name(market);
  const fs::path path = folder_ / storage::from_utf8(file);
  std::error_code ec;
  // The check covers the finished file name, since the market text may contain other characters
  // that listing_file_name passes through.
  if (!safe_file_stem(file) || !fs::is_regular_file(path, ec))
    throw Error("'" + market + "' 종목 목록 파일이 없습니다: " + storage::to_utf8(path));
  csv::Table t = read_table(path);
  Table out;
  out.columns = std::move(t.header);
  out.rows = std::move(t.rows);
  // Gives every row the header's width: short rows gain empty cells, surplus cells are cut off.
  for (auto& r : out.rows) r.resize(out.columns.size());
  return out;
}

}  // namespace market_data
