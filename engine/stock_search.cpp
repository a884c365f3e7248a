#include "engine/stock_search.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "engine/price_data.h"
#include "market_data/reader.h"
#include "platform/csv.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace core {

namespace detail {

// The index with the lower-cased texts and name lengths the search needs, computed once.
struct NameIndexCache {
  struct Entry {
    std::string code, name, lcode, lname;
    size_t name_length;
  };
  std::vector<Entry> entries;
};

// Written once (under the build mutex), read without locks afterwards. Never destroyed: a
// worker may still be searching while the program exits.
std::atomic<const NameIndexCache*> NAME_INDEX_CACHE{nullptr};

}  // namespace detail

namespace {

std::mutex& build_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

const detail::NameIndexCache* make_cache(std::vector<CodeName> index) {
  auto* cache = new detail::NameIndexCache;
  cache->entries.reserve(index.size());
  for (auto& [code, name] : index) {
    std::string lcode = utf8text::to_lower(code), lname = utf8text::to_lower(name);
    const size_t len = utf8text::length(name);
    cache->entries.push_back({std::move(code), std::move(name), std::move(lcode), std::move(lname), len});
  }
  return cache;
}

const detail::NameIndexCache& name_index() {
  if (const auto* c = detail::NAME_INDEX_CACHE.load(std::memory_order_acquire)) return *c;
  std::lock_guard lock(build_mutex());
  if (const auto* c = detail::NAME_INDEX_CACHE.load(std::memory_order_acquire)) return *c;
  const auto* c = make_cache(_build_name_index());
  detail::NAME_INDEX_CACHE.store(c, std::memory_order_release);
  return *c;
}

size_t column(const market_data::Table& t, const std::string& name) {
  auto i = t.index_of(name);
  if (!i) throw market_data::Error("목록에 '" + name + "' 열이 없습니다.");
  return *i;
}

std::vector<CodeName> krx_pairs() {
  const auto t = market_data::reader().listing("KRX");
  const size_t code = column(t, "Code"), name = column(t, "Name"), market = column(t, "Market");
  std::vector<CodeName> out;
  for (const auto& r : t.rows) {
    const std::string& m = r.at(market);
    if ((m == "KOSPI" || m == "KOSDAQ") && is_krx_code(r.at(code))) out.emplace_back(r.at(code), r.at(name));
  }
  return out;
}

std::vector<CodeName> symbol_pairs(const std::string& market) {
  const auto t = market_data::reader().listing(market);
  const size_t symbol = column(t, "Symbol"), name = column(t, "Name");
  std::vector<CodeName> out;
  out.reserve(t.rows.size());
  for (const auto& r : t.rows) out.emplace_back(r.at(symbol), r.at(name));
  return out;
}

csv::Table program_csv(const char* file, std::initializer_list<const char*> needed) {
  auto t = csv::read_file(storage::program_file(file));
  for (const char* c : needed)
    if (!t.has(c)) throw std::runtime_error(std::string("'") + file + "' 파일에 '" + c + "' 열이 없습니다.");
  return t;
}

std::vector<CodeName> overseas_etf_pairs() {
  const auto t = program_csv("해외ETF후보.csv", {"티커", "이름"});
  std::vector<CodeName> out;
  for (size_t i = 0; i < t.size(); ++i)
    if (!t.cell(i, "티커").empty()) out.emplace_back(t.cell(i, "티커"), t.cell(i, "이름"));
  return out;
}

std::vector<CodeName> theme_pairs() {
  const auto t = program_csv("관심업종.csv", {"종목코드", "종목명"});
  std::vector<CodeName> out;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < t.size(); ++i) {
    const std::string& code = t.cell(i, "종목코드");
    if (code.empty() || !seen.insert(code).second) continue;  // a code's first row gives its name
    if (!t.cell(i, "종목명").empty()) out.emplace_back(code, t.cell(i, "종목명"));
  }
  return out;
}

}  // namespace

std::vector<CodeName> _build_name_index() {
  std::vector<CodeName> index;
  const auto add = [&index](auto&& source) {
    try {
      auto pairs = source();
      index.insert(index.end(), std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
    } catch (const std::exception&) {
      // A source that is down or malformed is left out; the rest still serve the search.
    }
  };
  add(krx_pairs);
  for (const char* m : {"ETF/KR", "NASDAQ", "NYSE", "AMEX"}) add([m] { return symbol_pairs(m); });
  add(overseas_etf_pairs);
  add(theme_pairs);
  return index;
}

std::vector<CodeName> search_stock_by_name(const std::string& query, size_t limit) {
  const auto& index = name_index();
  const std::string q = utf8text::to_lower(utf8text::trim_view(query));
  if (q.empty()) return {};

  using Entry = detail::NameIndexCache::Entry;
  std::vector<const Entry*> taken;
  std::unordered_set<std::string_view> codes;
  for (const Entry& e : index.entries) {
    if (codes.count(e.code)) continue;
    if (e.lname.find(q) != std::string::npos || e.lcode.find(q) != std::string::npos) {
      taken.push_back(&e);
      codes.insert(e.code);
    }
  }
  std::stable_sort(taken.begin(), taken.end(), [&q](const Entry* a, const Entry* b) {
    const auto key = [&q](const Entry* e) { return std::tuple(e->lname != q, e->lcode != q, e->name_length); };
    return key(a) < key(b);
  });
  if (taken.size() > limit) taken.resize(limit);
  std::vector<CodeName> out;
  out.reserve(taken.size());
  for (const Entry* e : taken) out.emplace_back(e->code, e->name);
  return out;
}

namespace detail {

void set_name_index_for_tests(std::vector<CodeName> index) {
  std::lock_guard lock(build_mutex());
  NAME_INDEX_CACHE.store(make_cache(std::move(index)), std::memory_order_release);
}

void reset_name_index_for_tests() {
  std::lock_guard lock(build_mutex());
  NAME_INDEX_CACHE.store(nullptr, std::memory_order_release);
}

}  // namespace detail

}  // namespace core
