#include "screening/universe.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "engine/price_data.h"
#include "platform/atomic_file.h"
#include "platform/csv.h"
#include "platform/local_time.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace screener {

namespace {

using ojson = nlohmann::ordered_json;

// The whole text must be one finite number: an empty cell or "1,234" gives nothing, not a partial
// value of 1. Stocks without a value rank last.
std::optional<double> parse_cap(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Listings asked for while a universe is built: one download per market, shared by everyone who
// asks meanwhile (a request in flight is joined; a finished one is kept until the build ends).
// Outside a build only requests in flight are shared, so every later ask gets fresh data.
class SharedListings {
 public:
  static SharedListings& instance() {
    static auto* s = new SharedListings;  // never destroyed: a worker may still be inside get()
    return *s;
  }

  market_data::Table get(const std::string& market) {
    std::promise<Outcome> promise;
    std::shared_future<Outcome> result;
    std::uint64_t mine = 0;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(market);
      if (it == entries_.end()) {
        result = promise.get_future().share();
        mine = ++last_id_;
        entries_.emplace(market, Entry{mine, result});
      } else {
        result = it->second.result;
      }
    }
    if (mine) {
      Outcome o;
      try {
        o.table = market_data::reader().listing(market);
      } catch (const market_data::Error& e) {
        o.error = e.what();
        o.reader_error = true;
      } catch (const std::exception& e) {
        o.error = e.what();
      } catch (...) {
        o.error = market + " 목록을 가져오지 못했습니다";
      }
      promise.set_value(std::move(o));
      std::lock_guard lock(mu_);
      auto it = entries_.find(market);
      if (builds_ == 0 && it != entries_.end() && it->second.id == mine) entries_.erase(it);
    }
    const Outcome& o = result.get();
    // A failure reaches each caller as an exception of its own: one exception object rethrown in
    // several threads would be read by one while another releases it.
    if (o.error && o.reader_error) throw market_data::Error(*o.error);
    if (o.error) throw std::runtime_error(*o.error);
    return o.table;
  }

  void begin_build() {
    std::lock_guard lock(mu_);
    ++builds_;
  }

  void end_build() {
    std::lock_guard lock(mu_);
    if (--builds_ > 0) return;
    // Those still in flight are dropped by their owners when they finish.
    std::erase_if(entries_, [](const auto& e) {
      return e.second.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }

 private:
  std::mutex mu_;
  struct Outcome {
    market_data::Table table;
    std::optional<std::string> error;
    bool reader_error = false;  // the reader's own kind, which callers tell apart
  };
  struct Entry {
    std::uint64_t id;
    std::shared_future<Outcome> result;
  };
  std::map<std::string, Entry> entries_;
  std::uint64_t last_id_ = 0;
  int builds_ = 0;
};

struct BuildScope {
  BuildScope() { SharedListings::instance().begin_build(); }
  ~BuildScope() { SharedListings::instance().end_build(); }
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;
};

market_data::Table listing(const std::string& market) {
  return SharedListings::instance().get(market);
}

bool excluded_name(const std::string& name) {
  for (const auto& k : EXCLUDE_KEYWORDS)
    if (name.find(k) != std::string::npos) return true;
  return false;
}

// A list shorter than n comes back whole. The early return also keeps a negative n from forming an
// iterator before the start of the list.
CodeNames first_n(const CodeNames& list, int n) {
  if (n <= 0) return {};
  return CodeNames(list.begin(), list.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(list.size())));
}

// The market's list from the cache file, or nothing when the cache has none (or an empty one).
std::optional<CodeNames> cached_list(const std::string& market) {
  const ojson all = _load_marketcap_cache_all();
  auto it = all.find(market);
  if (it == all.end() || !it->is_object()) return std::nullopt;
  CodeNames out;
  // The member order is the ranking at the time of saving, which ordered_json keeps through
  // parsing. A JSON type that sorts its keys would turn the ranking into code order.
  for (auto m = it->begin(); m != it->end(); ++m)
    if (m.value().is_string()) out.emplace_back(m.key(), m.value().get<std::string>());
  if (out.empty()) return std::nullopt;
  return out;
}

// Listing rows (Symbol, Name) as pairs, in the listing's order.
CodeNames symbols_and_names(const market_data::Table& t, const std::string& market) {
  auto sym = t.index_of("Symbol");
  auto name = t.index_of("Name");
  if (!sym) throw market_data::Error(market + " 상장 목록에 Symbol 열이 없습니다");
  CodeNames out;
  out.reserve(t.rows.size());
  for (const auto& row : t.rows) {
    // Rows too short to hold a symbol, or with an empty one, are dropped. A missing name only
    // leaves the name empty, because the symbol is the key.
    if (*sym >= row.size() || row[*sym].empty()) continue;
    out.emplace_back(row[*sym], name && *name < row.size() ? row[*name] : std::string());
  }
  return out;
}

std::string local_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  tm = platform_time::local(secs);
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  return buf;
}

// One lock for every read-modify-write of the cache file in this process.
std::mutex& cache_mutex() {
  static auto* m = new std::mutex;  // never destroyed: a worker may save while the process exits
  return *m;
}

}  // namespace

// ---- ThemeStockMap ------------------------------------------------------------------------------

void ThemeStockMap::add(const std::string& code, const std::string& name, const std::string& theme) {
  auto it = index_.find(code);
  if (it == index_.end()) {
    // The index holds positions, not pointers. They stay right because entries are only appended,
    // never removed or reordered.
    index_.emplace(code, entries_.size());
    entries_.push_back({code, ThemeStock{name, {theme}}});
    return;
  }
  // The name from the first row stays, and the set ignores a theme already filed for this code.
  entries_[it->second].second.themes.insert(theme);
}

bool ThemeStockMap::insert(const std::string& code, ThemeStock stock) {
  if (index_.contains(code)) return false;
  index_.emplace(code, entries_.size());
  entries_.emplace_back(code, std::move(stock));
  return true;
}

// The pointer leads into the entries vector, so a later add or insert of a new code may invalidate
// it.
const ThemeStock* ThemeStockMap::find(std::string_view code) const {
  auto it = index_.find(std::string(code));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// ---- files --------------------------------------------------------------------------------------

std::filesystem::path THEME_UNIVERSE_PATH() {
  return storage::program_file("관심업종.csv");
}

std::filesystem::path MARKETCAP_CACHE_PATH() {
  return storage::program_file("_krx_시가총액_캐시.json");
}

// ---- the theme file -----------------------------------------------------------------------------

ThemeStockMap _load_seed_stocks() {
  const auto path = THEME_UNIVERSE_PATH();
  std::error_code ec;
  // A check that itself fails also returns false here, and so counts as no file.
  if (!std::filesystem::exists(path, ec)) return {};
  const csv::Table t = csv::read_file(path);
  ThemeStockMap out;
  for (size_t r = 0; r < t.size(); ++r) {
    const std::string& code = t.cell(r, "종목코드");
    if (code.empty()) continue;
    out.add(code, t.cell(r, "종목명"), t.cell(r, "테마"));
  }
  return out;
}

ThemeStockMap _get_krx_theme_matches(const ThemeStockMap& seeds) {
  ThemeStockMap out;
  // This test and its negation below split the seeds, so each stock lands in exactly one of the
  // two maps.
  for (const auto& [code, stock] : seeds)
    if (core::is_krx_code(code)) out.insert(code, stock);
  return out;
}

ThemeStockMap _get_us_theme_matches(const ThemeStockMap& seeds) {
  ThemeStockMap out;
  for (const auto& [code, stock] : seeds)
    if (!core::is_krx_code(code)) out.insert(code, stock);
  return out;
}

ThemeStockMap _get_krx_theme_matches() {
  // Reads the file again on each call. A caller that needs both halves from the same state of the
  // file should load the seeds once and pass them in, as get_theme_universe does.
  return _get_krx_theme_matches(_load_seed_stocks());
}

ThemeStockMap _get_us_theme_matches() {
  return _get_us_theme_matches(_load_seed_stocks());
}

// ---- top lists ----------------------------------------------------------------------------------

market_data::Table _fetch_krx_listing_df() {
  return listing("KRX");
}

CodeNames _get_top_marketcap_by_market(const std::string& market, int n) {
  try {
    const market_data::Table t = _fetch_krx_listing_df();
    const auto code_col = t.index_of("Code"), name_col = t.index_of("Name"), market_col = t.index_of("Market"),
               cap_col = t.index_of("Marcap");
    if (!code_col || !name_col || !market_col || !cap_col)
      throw market_data::Error("KRX 상장 목록에 Code/Name/Market/Marcap 열이 없습니다");
    struct Ranked {
      // Points into the listing's rows to avoid copying them for the sort, so the table must stay
      // alive and unchanged until the pairs are built.
      const std::vector<std::string>* row;
      std::optional<double> cap;
    };
    std::vector<Ranked> rows;
    for (const auto& row : t.rows) {
      // Guarantees that the four column indexes below are within the row.
      if (row.size() < t.columns.size()) continue;
      if (row[*market_col] != market) continue;
      if (excluded_name(row[*name_col])) continue;
      if (!core::is_krx_code(row[*code_col])) continue;
      rows.push_back({&row, parse_cap(row[*cap_col])});
    }
    // A listing without a single stock of this market is a broken file, not an empty market:
    // saving it would wipe the cached list that the fallback below relies on.
    if (rows.empty()) throw market_data::Error("KRX 상장 목록에 " + market + " 종목이 없습니다");
    // Largest first, stocks without a value last, and ties in listing order: caps 5, none, 9, 5
    // become 9, 5, 5, none.
    std::stable_sort(rows.begin(), rows.end(), [](const Ranked& a, const Ranked& b) {
      if (a.cap && b.cap) return *a.cap > *b.cap;
      return a.cap.has_value() && !b.cap.has_value();
    });
    // A request for 200 still saves up to 500, so a later request for more than 200 can be met
    // from the cache.
    const size_t keep = std::min(rows.size(), static_cast<size_t>(std::max(n, MARKETCAP_CACHE_KEEP)));
    CodeNames ordered;
    ordered.reserve(keep);
    for (size_t i = 0; i < keep; ++i) ordered.emplace_back((*rows[i].row)[*code_col], (*rows[i].row)[*name_col]);
    _save_marketcap_cache(market, ordered);
    return first_n(ordered, n);
  } catch (const std::exception&) {
    // Reached by any failure above, including a listing without the needed columns. Without a
    // cached list the original error goes on to the caller.
    if (auto cached = cached_list(market)) return first_n(*cached, n);
    throw;
  }
}

CodeNames _get_top_nasdaq(int n) {
  return first_n(symbols_and_names(listing("NASDAQ"), "NASDAQ"), n);
}

CodeNames get_top_sp500(int n) {
  // The three listings download side by side (each is several pages from the services).
  auto fetch = [](const char* market) {
    return std::async(std::launch::async, [market] { return symbols_and_names(listing(market), market); });
  };
  auto sp500_f = fetch("S&P500"), nasdaq_f = fetch("NASDAQ"), nyse_f = fetch("NYSE");
  const CodeNames sp500 = sp500_f.get();
  CodeNames nasdaq_all = nasdaq_f.get(), nyse_all = nyse_f.get();
  std::set<std::string> members;
  for (const auto& [sym, name] : sp500) members.insert(sym);
  auto filtered = [&members](CodeNames& all) {
    CodeNames out;
    for (auto& p : all)
      if (members.contains(p.first)) out.push_back(std::move(p));
    return out;
  };
  const CodeNames nasdaq = filtered(nasdaq_all);
  const CodeNames nyse = filtered(nyse_all);
  CodeNames out;
  if (n <= 0) return out;
  std::set<std::string> taken;
  size_t i = 0, j = 0;
  auto take_from = [&](const CodeNames& list, size_t& k) {
    // The next member not taken yet; a duplicate does not use up the turn.
    while (k < list.size()) {
      const auto& p = list[k++];
      if (taken.insert(p.first).second) {
        out.push_back(p);
        return;
      }
    }
  };
  while (out.size() < static_cast<size_t>(n) && (i < nasdaq.size() || j < nyse.size())) {
    take_from(nasdaq, i);
    if (out.size() >= static_cast<size_t>(n)) break;
    take_from(nyse, j);
  }
  return out;
}

TopLists get_top_lists(int n) {
  TopLists out;
  auto task = [&](const std::string& key, auto fn) {
    // The tasks run one after another on this thread, so both vectors are filled without a lock
    // and a failed list does not stop the next.
    try {
      out.results.emplace_back(key, fn());
    } catch (const std::exception& e) {
      out.errors.emplace_back(key, e.what());
    }
  };
  task("코스피", [n] { return _get_top_marketcap_by_market("KOSPI", n); });
  task("코스닥", [n] { return _get_top_marketcap_by_market("KOSDAQ", n); });
  task("S&P500", [n] { return get_top_sp500(n); });
  task("나스닥", [n] { return _get_top_nasdaq(n); });
  return out;
}

std::vector<UniverseEntry> get_theme_universe() {
  const BuildScope build;  // the KRX listing serves both Korean lists, NASDAQ's both US lists
  const ThemeStockMap seeds = _load_seed_stocks();

  // The four lists download side by side; they are merged in their fixed order below. A list
  // that fails is left out.
  auto fetch = [](auto fn) {
    return std::async(std::launch::async, [fn]() -> std::optional<CodeNames> {
      try {
        return fn();
      } catch (const std::exception&) {
        return std::nullopt;
      }
    });
  };
  auto kospi = fetch([] { return _get_top_marketcap_by_market("KOSPI", KOSPI_TOP_N); });
  auto kosdaq = fetch([] { return _get_top_marketcap_by_market("KOSDAQ", KOSDAQ_TOP_N); });
  auto nasdaq = fetch([] { return _get_top_nasdaq(NASDAQ_TOP_N); });
  auto sp500 = fetch([] { return get_top_sp500(SP500_TOP_N); });

  ThemeStockMap combined = _get_krx_theme_matches(seeds);
  for (const auto& [code, stock] : _get_us_theme_matches(seeds)) combined.insert(code, stock);
  auto add_list = [&combined](std::optional<CodeNames> list, const std::string& label) {
    if (!list) return;
    for (auto& [code, name] : *list) combined.insert(code, ThemeStock{std::move(name), {label}});
  };
  add_list(kospi.get(), KOSPI_TOP_LABEL);
  add_list(kosdaq.get(), KOSDAQ_TOP_LABEL);
  add_list(nasdaq.get(), NASDAQ_TOP_LABEL);
  add_list(sp500.get(), SP500_TOP_LABEL);

  std::vector<UniverseEntry> out;
  for (const auto& [code, stock] : combined)
    for (const auto& theme : stock.themes) out.push_back({code, stock.name, theme});
  std::sort(out.begin(), out.end(), [](const UniverseEntry& a, const UniverseEntry& b) {
    if (int c = utf8text::compare(a.theme, b.theme)) return c < 0;
    return utf8text::compare(a.code, b.code) < 0;
  });
  return out;
}

// ---- the market-cap cache file ------------------------------------------------------------------

ojson _load_marketcap_cache_all() {
  auto text = atomic_file::read(MARKETCAP_CACHE_PATH());
  if (!text) return ojson::object();
  // With exceptions turned off, broken text gives a discarded value. It is treated as an empty
  // cache, and the next save replaces the file.
  ojson j = ojson::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return ojson::object();
  return j;
}

void _save_marketcap_cache(const std::string& market, const CodeNames& ordered) {
  try {
    // The lock covers the read as well as the write. Otherwise the KOSPI and KOSDAQ tasks could
    // both read the old file, and the later write would drop the other's new list.
    std::lock_guard lock(cache_mutex());
    ojson all = _load_marketcap_cache_all();
    ojson list = ojson::object();
    for (const auto& [code, name] : ordered) list[code] = name;
    all[market] = std::move(list);
    all["_updated"] = local_timestamp();
    // Invalid UTF-8 in a name is written as a replacement character; the strict default would
    // throw, and the whole save would be lost.
    atomic_file::write(MARKETCAP_CACHE_PATH(), all.dump(-1, ' ', false, ojson::error_handler_t::replace));
  } catch (const std::exception&) {
    // The cache only helps a later run; a full disk or a read-only folder must not fail this one.
  }
}

}  // namespace screener
