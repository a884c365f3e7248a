#include "engine/investor_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "brokerage/toss_api.h"
#include "engine/price_data.h"

namespace core {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kPageSize = 100;

struct RawRow {
  std::string date;
  double inst, foreign, held, rate;
};

// A JSON number or a decimal string as a number; anything else is missing.
double number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return NaN;
  const std::string& s = v.get_ref<const std::string&>();
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  if (b == std::string::npos) return NaN;
  const std::string t = s.substr(b, e - b + 1);
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return NaN;
  return d;
}

const Json& member(const Json& obj, const char* key) {
  static const Json* null_value = new Json();
  if (!obj.is_object()) return *null_value;
  auto it = obj.find(key);
  return it == obj.end() ? *null_value : *it;
}

// "YYYY-MM-DD", optionally followed by a time ("2026-07-17T15:30:00+09:00"), or "YYYYMMDD".
// Throws for anything else: a date the table cannot place makes the whole table fail.
Date parse_date(const std::string& s) {
  const auto bad = [&] { return std::runtime_error("수급 데이터의 날짜를 읽을 수 없습니다: " + s); };
  auto digits = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') throw bad();
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y, m, d;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && (s.size() == 10 || s[10] == 'T' || s[10] == ' ')) {
    y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  } else if (s.size() == 8) {
    y = digits(0, 4), m = digits(4, 2), d = digits(6, 2);
  } else {
    throw bad();
  }
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) throw bad();
  return std::chrono::sys_days{ymd};
}

// The day records of up to max_pages pages, in the order the pages gave them.
std::vector<RawRow> fetch_pages(const std::string& code, size_t needed, size_t max_pages) {
  std::vector<RawRow> rows;
  std::set<std::string> taken;
  std::string cursor;  // empty: the newest page
  for (size_t page = 0; page < max_pages; ++page) {
    Json r;
    try {
      r = toss::fetch_investor_trading(code, kPageSize, cursor);
    } catch (const std::exception&) {
      // A later page's failure ends the paging; without any row the failure is the answer.
      if (rows.empty()) throw;
      break;
    }
    const Json& items = r["items"];
    if (!items.is_array() || items.empty()) break;
    for (const Json& item : items) {
      const Json& date = member(item, "date");
      if (date.is_null()) continue;
      // A date of another type cannot be placed: it fails the table below.
      std::string text = date.is_string() ? date.get<std::string>() : date.dump();
      if (text.empty() || !taken.insert(text).second) continue;
      const Json& holding = member(item, "foreignerHolding");
      const Json& rate = member(holding, "holdingRate");
      // The rate arrives as a fraction, often as a decimal string: converted before scaling.
      rows.push_back(RawRow{std::move(text), number_of(member(member(item, "institution"), "netBuyVolume")),
                            number_of(member(member(item, "foreigner"), "netBuyVolume")),
                            number_of(member(holding, "holdingQuantity")),
                            rate.is_null() ? NaN : number_of(rate) * 100.0});
    }
    const Json& next = r["nextUntil"];
    std::string next_cursor = next.is_string() ? next.get<std::string>() : "";
    if (next_cursor.empty() || next_cursor == cursor || rows.size() >= needed) break;
    cursor = std::move(next_cursor);
  }
  return rows;
}

InvestorFlowTable build_table(const std::string& code, double years, std::vector<RawRow> raw) {
  std::vector<std::pair<Date, size_t>> order;  // parsed date, index into raw
  order.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) order.emplace_back(parse_date(raw[i].date), i);
  // Oldest first; among rows of one date the one that came first stays.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  order.erase(std::unique(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              order.end());

  InvestorFlowTable t;
  for (const auto& [d, i] : order) t.push_back(d, raw[i].inst, raw[i].foreign, raw[i].held, raw[i].rate);

  try {
    PriceTable daily = fetch_daily(code, years + 0.1);
    std::map<Date, size_t> at;
    for (size_t i = 0; i < daily.size(); ++i) at.emplace(daily.dates[i], i);
    for (size_t r = 0; r < t.size(); ++r) {
      auto it = at.find(t.dates[r]);
      if (it == at.end()) continue;
      t.종가[r] = daily.Close[it->second];
      t.거래량[r] = daily.Volume[it->second];
    }
  } catch (const std::exception&) {
    std::fill(t.종가.begin(), t.종가.end(), NaN);
    std::fill(t.거래량.begin(), t.거래량.end(), NaN);
  }
  t.derive();
  return t;
}

Date next_bin(Date key, BinKey bin) {
  return bin == bin_key_week ? key + std::chrono::days(7) : bin(key + std::chrono::days(1));
}

}  // namespace

std::optional<InvestorFlowTable> load_foreign_trading(const std::string& code, double years) {
  if (!is_krx_code(code)) return std::nullopt;
  if (!toss::is_configured()) return std::nullopt;
  const double days = std::floor(years * 252.0);
  const size_t needed = static_cast<size_t>(std::max(0.0, days)) + 5;
  const size_t max_pages = needed / kPageSize + 2;
  std::vector<RawRow> raw = fetch_pages(code, needed, max_pages);
  if (raw.empty()) return std::nullopt;
  return build_table(code, years, std::move(raw));
}

std::optional<InvestorFlowTable> get_foreign_trading(const std::string& code, double years) {
  try {
    return load_foreign_trading(code, years);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

InvestorFlowTable resample_foreign_trading(const InvestorFlowTable& df, std::string_view freq) {
  BinKey bin = nullptr;
  if (freq == "W-FRI")
    bin = bin_key_week;
  else if (freq == "ME")
    bin = bin_key_month;
  else
    throw std::invalid_argument("지원하지 않는 묶음 단위입니다: " + std::string(freq));
  if (df.empty()) return df;

  // Every column at full length; derived columns are computed when the table lacks them.
  InvestorFlowTable src = df;
  bool derived = true;
  for (std::string_view name : InvestorFlowTable::kColumns) {
    auto* col = src.column(name);
    if (col->size() == src.size()) continue;
    col->resize(src.size(), NaN);
    if (name == "기관누적순매수" || name == "외국인보유금액" || name == "기관누적순매수금액") derived = false;
  }
  if (!derived) src.derive();

  const std::vector<Bin> bins = group_by_bin(src.dates, bin);
  InvestorFlowTable out;
  auto emit = [&](Date key, const std::vector<size_t>& rows) {
    out.dates.push_back(key);
    for (std::string_view name : InvestorFlowTable::kColumns) {
      const auto& col = *src.column(name);
      const bool summed = name == "거래량" || name == "기관순매매량" || name == "외국인순매매량";
      out.column(name)->push_back(summed ? bin_sum(col, rows) : bin_last(col, rows));
    }
  };
  static const std::vector<size_t> no_rows;
  Date key = bins.front().key;
  for (const Bin& b : bins) {
    // Bins without a trading day (a week of holidays) still get a row: zero sums, no last values.
    for (; key < b.key; key = next_bin(key, bin)) emit(key, no_rows);
    emit(b.key, b.rows);
    key = next_bin(b.key, bin);
  }
  return out;
}

std::optional<InvestorFlowTable> resample_foreign_trading(const std::optional<InvestorFlowTable>& df,
                                                          std::string_view freq) {
  if (!df) return std::nullopt;
  return resample_foreign_trading(*df, freq);
}

}  // namespace core
