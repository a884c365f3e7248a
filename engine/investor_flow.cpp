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
#include "market_data/stored_reader.h"
#include "platform/today.h"

namespace core {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kPageSize = 100;

// The date stays text until build_table parses it. A missing number is NaN, and rate is already in
// percent.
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
  // The whole text must be a number: "12.5" passes, while "12.5%" and "1,234" count as missing.
  if (end != t.c_str() + t.size()) return NaN;
  return d;
}

const Json& member(const Json& obj, const char* key) {
  // Never destroyed, so the returned reference stays valid and lookups can be nested: a record
  // without institution gives NaN for its netBuyVolume.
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

// The paging of one request: pages of 100 days, newest first, as the loading rules say. The
// walk may pause once a given day has arrived (the store's overlap) and go on later; the pages
// it fetched are always the first pages a whole fetch would fetch.
class PageWalk {
 public:
  PageWalk(const std::string& code, size_t needed, size_t max_pages)
      : code_(code), needed_(needed), max_pages_(max_pages) {}

  // Fetches pages until the walk ends or, with `down_to`, a row of that day or older arrived.
  void run(std::optional<Date> down_to = std::nullopt) {
    while (!ended_) {
      if (down_to && oldest_ && *oldest_ <= *down_to) return;
      if (pages_ >= max_pages_) {
        ended_ = true;
        break;
      }
      Json r;
      ++pages_;
      try {
        r = toss::fetch_investor_trading(code_, static_cast<int>(kPageSize), cursor_);
      } catch (const std::exception& e) {
        failed_ = true;
        first_failed_ = pages_ == 1;
        failure_ = e.what();
        ended_ = true;
        break;
      }
      const Json& items = r["items"];
      if (!items.is_array() || items.empty()) {
        reached_first_day_ = true;
        ended_ = true;
        break;
      }
      size_t added = 0;
      for (const Json& item : items) {
        const Json& date = member(item, "date");
        if (date.is_null()) continue;
        // A date of another type cannot be placed: it fails the table below.
        std::string text = date.is_string() ? date.get<std::string>() : date.dump();
        if (text.empty() || !taken_.insert(text).second) continue;
        const Date day = parse_date(text);
        oldest_ = oldest_ ? std::min(*oldest_, day) : day;
        const Json& holding = member(item, "foreignerHolding");
        const Json& rate = member(holding, "holdingRate");
        // The rate arrives as a fraction, often as a decimal string: converted before scaling.
        rows_.push_back(RawRow{std::move(text), number_of(member(member(item, "institution"), "netBuyVolume")),
                               number_of(member(member(item, "foreigner"), "netBuyVolume")),
                               number_of(member(holding, "holdingQuantity")),
                               rate.is_null() ? NaN : number_of(rate) * 100.0});
        ++added;
      }
      const Json& next = r["nextUntil"];
      std::string next_cursor = next.is_string() ? next.get<std::string>() : "";
      if (next_cursor.empty()) {
        reached_first_day_ = true;
        ended_ = true;
        break;
      }
      // Only whole pages let the store tell which rows a whole fetch would hold.
      if (added != kPageSize || next_cursor == cursor_) whole_pages_ = false;
      if (next_cursor == cursor_ || rows_.size() >= needed_) {
        ended_ = true;
        break;
      }
      cursor_ = std::move(next_cursor);
    }
  }

  const std::vector<RawRow>& rows() const { return rows_; }
  bool ended() const { return ended_; }
  bool first_failed() const { return first_failed_; }
  // The Korean text of the page that failed.
  const std::string& failure() const { return failure_; }
  // A page failed: the rows end where the walk stopped, not where a whole fetch would.
  bool failed() const { return failed_; }
  // The source has no older page: the oldest row is its first day.
  bool reached_first_day() const { return reached_first_day_; }
  // Every page before the last held 100 new days.
  bool whole_pages() const { return whole_pages_; }

 private:
  std::string code_;
  size_t needed_, max_pages_;
  std::string cursor_;  // empty: the newest page
  size_t pages_ = 0;
  std::set<std::string> taken_;
  std::vector<RawRow> rows_;
  std::string failure_;
  std::optional<Date> oldest_;
  bool ended_ = false, failed_ = false, first_failed_ = false, reached_first_day_ = false, whole_pages_ = true;
};

using market_data::FlowRow;

// Rows with parsed dates, oldest first; among rows of one date the one that came first stays.
std::vector<FlowRow> parsed_rows(const std::vector<RawRow>& raw) {
  std::vector<std::pair<Date, size_t>> order;  // parsed date, index into raw
  order.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) order.emplace_back(parse_date(raw[i].date), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  order.erase(std::unique(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              order.end());
  std::vector<FlowRow> out;
  out.reserve(order.size());
  for (const auto& [d, i] : order) out.push_back(FlowRow{d, raw[i].inst, raw[i].foreign, raw[i].held, raw[i].rate});
  return out;
}

InvestorFlowTable build_table(const std::string& code, double years, const std::vector<FlowRow>& rows) {
  InvestorFlowTable t;
  for (const FlowRow& r : rows) t.push_back(r.day, r.institution, r.foreigner, r.held, r.rate);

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

bool same_value(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

bool same_row(const FlowRow& a, const FlowRow& b) {
  return a.day == b.day && same_value(a.institution, b.institution) && same_value(a.foreigner, b.foreigner) &&
         same_value(a.held, b.held) && same_value(a.rate, b.rate);
}

// The newest `n` rows.
std::vector<FlowRow> newest(const std::vector<FlowRow>& rows, size_t n) {
  return {rows.end() - static_cast<long>(std::min(n, rows.size())), rows.end()};
}

// Whether the fetched rows hold the stored rows from `from` on, but the last, unchanged and on
// the same days. The last stored row may be today's, provisional until the close.
bool overlap_unchanged(const std::vector<FlowRow>& kept, size_t from, const std::vector<FlowRow>& fetched) {
  if (fetched.empty() || fetched.front().day > kept[from].day) return false;
  auto at = std::lower_bound(fetched.begin(), fetched.end(), kept[from].day,
                             [](const FlowRow& r, Date d) { return r.day < d; });
  for (size_t i = from; i + 1 < kept.size(); ++i, ++at)
    if (at == fetched.end() || !same_row(*at, kept[i])) return false;
  return true;
}

// The flow through the store: only the pages down to the last stored days, which must come back
// unchanged; otherwise (or when the store holds too few days) the pages a whole fetch takes. The
// answer holds the rows a whole fetch would give: whole pages of 100 days back to the needed days.
std::optional<InvestorFlowTable> through_store(market_data::StoredReader& store, const std::string& code, double years,
                                               size_t needed, size_t max_pages) {
  const size_t wanted = (needed + kPageSize - 1) / kPageSize * kPageSize;
  std::optional<market_data::StoredFlow> kept = store.flow(code);
  if (kept && kept->rows.empty()) kept.reset();
  auto enough = [wanted](const market_data::StoredFlow& f) { return f.rows.size() >= wanted || f.complete; };
  const Date today = today::local();
  const auto& options = store.options();
  if (kept && enough(*kept) && kept->fetched_on == today &&
      options.now() - kept->fetched_at < options.reuse_within.count())
    return build_table(code, years, newest(kept->rows, wanted));

  PageWalk walk(code, needed, max_pages);
  size_t from = 0;
  if (kept) {
    const size_t n = kept->rows.size();
    from = n > options.overlap_bars ? n - options.overlap_bars : 0;
    walk.run(kept->rows[from].day);
  } else {
    walk.run();
  }
  if (walk.first_failed()) {
    auto* fallback = market_data::StoredFallback::current();
    if (!kept || !fallback) throw std::runtime_error(walk.failure());
    fallback->used_stored(kept->rows.back().day);
    return build_table(code, years, newest(kept->rows, wanted));
  }
  if (walk.rows().empty()) return std::nullopt;

  market_data::StoredFlow fetched;
  fetched.fetched_on = today;
  fetched.fetched_at = options.now();
  fetched.rows = parsed_rows(walk.rows());
  if (kept && walk.whole_pages() && overlap_unchanged(kept->rows, from, fetched.rows)) {
    market_data::StoredFlow merged = fetched;
    merged.complete = walk.reached_first_day();
    if (!walk.reached_first_day()) {
      merged.complete = kept->complete;
      auto older = std::lower_bound(kept->rows.begin(), kept->rows.end(), fetched.rows.front().day,
                                    [](const FlowRow& r, Date d) { return r.day < d; });
      merged.rows.insert(merged.rows.begin(), kept->rows.begin(), older);
    }
    if (enough(merged)) {
      if (walk.reached_first_day()) {
        store.keep_flow(code, merged, true);
      } else {
        fetched.complete = merged.complete;
        store.keep_flow(code, fetched, false);
      }
      return build_table(code, years, newest(merged.rows, wanted));
    }
  }

  walk.run();
  fetched.rows = parsed_rows(walk.rows());
  fetched.complete = walk.reached_first_day();
  if (walk.whole_pages() && !walk.failed()) store.keep_flow(code, fetched, true);
  return build_table(code, years, fetched.rows);
}

Date next_bin(Date key, BinKey bin) {
  // A month key must be the last day of its month, so that the day after it falls in the next one;
  // otherwise the key would not advance and the filling loop in resample_foreign_trading would not
  // end.
  return bin == bin_key_week ? key + std::chrono::days(7) : bin(key + std::chrono::days(1));
}

}  // namespace

std::optional<InvestorFlowTable> load_foreign_trading(const StockCode& stock, double years) {
  if (!stock.is_krx()) return std::nullopt;
  const std::string& code = stock.text();
  if (!toss::is_configured()) return std::nullopt;
  const double days = std::floor(years * 252.0);
  const size_t needed = static_cast<size_t>(std::max(0.0, days)) + 5;
  const size_t max_pages = needed / kPageSize + 2;
  if (auto* stored = market_data::current_stored_reader())
    return through_store(*stored, code, years, needed, max_pages);
  PageWalk walk(code, needed, max_pages);
  walk.run();
  if (walk.first_failed()) throw std::runtime_error(walk.failure());
  if (walk.rows().empty()) return std::nullopt;
  return build_table(code, years, parsed_rows(walk.rows()));
}

std::optional<InvestorFlowTable> get_foreign_trading(const StockCode& code, double years) {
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
  // Tested after freq, so a wrong unit throws even for an empty table; bins.front() below relies
  // on there being rows.
  if (df.empty()) return df;

  // Every column at full length; derived columns are computed when the table lacks them.
  InvestorFlowTable src = df;
  bool derived = true;
  for (std::string_view name : InvestorFlowTable::kColumns) {
    auto* col = src.column(name);
    // Filling up with NaN lets the bins index each column by row. Only a missing derived column
    // calls for derive.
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
      // Traded volumes add up, while the other columns take their last value: net purchases of
      // 100, −40 and 25 give 85.
      const bool summed = name == "거래량" || name == "기관순매매량" || name == "외국인순매매량";
      out.column(name)->push_back(summed ? bin_sum(col, rows) : bin_last(col, rows));
    }
  };
  static const std::vector<size_t> no_rows;
  Date key = bins.front().key;
  // Needs the bins in ascending order, because key only moves forward. Weekly bins 14 days apart
  // get one empty row between them.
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
  // Without a table freq is not checked, so a wrong unit does not throw here.
  if (!df) return std::nullopt;
  return resample_foreign_trading(*df, freq);
}

}  // namespace core
