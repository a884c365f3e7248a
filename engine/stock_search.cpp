#include "engine/stock_search.h"

#include <string.h>  // memmem

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/price_data.h"
#include "market_data/reader.h"
#include "platform/csv.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace core {

namespace detail {

// The index with what the search needs, computed once: the lower-cased names and codes laid out
// in one buffer ("name\xFFcode\xFF" per entry, in walk order) so that one pass of a substring
// search covers the whole index; \xFF never occurs in UTF-8, so no match spans two texts.
struct NameIndexCache {
  struct Entry {
    std::string code, name;
    size_t name_length;                                 // code points
    size_t code_id;                                     // the same number for every entry of one code
    size_t lname_at, lname_size, lcode_at, lcode_size;  // in `text`
  };
  std::vector<Entry> entries;
  std::vector<size_t> starts;  // where each entry begins in `text`
  std::string text;
  size_t distinct_codes = 0;
};

// Written once (under the build mutex), read without locks afterwards. Never destroyed: a
// worker may still be searching while the program exits.
std::atomic<const NameIndexCache*> NAME_INDEX_CACHE{nullptr};

}  // namespace detail

namespace {

constexpr char kSeparator = '\xFF';

std::mutex& build_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

const detail::NameIndexCache* make_cache(std::vector<CodeName> index) {
  auto* cache = new detail::NameIndexCache;
  cache->entries.reserve(index.size());
  cache->starts.reserve(index.size());
  std::unordered_map<std::string, size_t> ids;
  for (auto& [code, name] : index) {
    detail::NameIndexCache::Entry e;
    e.name_length = utf8text::length(name);
    e.code_id = ids.emplace(code, ids.size()).first->second;
    cache->starts.push_back(cache->text.size());
    const std::string lname = utf8text::to_lower(name), lcode = utf8text::to_lower(code);
    e.lname_at = cache->text.size();
    e.lname_size = lname.size();
    cache->text += lname;
    cache->text += kSeparator;
    e.lcode_at = cache->text.size();
    e.lcode_size = lcode.size();
    cache->text += lcode;
    cache->text += kSeparator;
    e.code = std::move(code);
    e.name = std::move(name);
    cache->entries.push_back(std::move(e));
  }
  cache->distinct_codes = ids.size();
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

// First position of q in text at or after `from`, or text.size().
size_t find_in(std::string_view text, size_t from, std::string_view q) {
#ifdef _WIN32
  const size_t at = text.find(q, from);
  return at == std::string_view::npos ? text.size() : at;
#else
  // glibc's memmem skips ahead on byte pairs; a scan for the first byte alone would stop at
  // nearly every syllable, since lower-cased Hangul texts share their lead bytes.
  const void* hit = q.size() == 1 ? std::memchr(text.data() + from, q[0], text.size() - from)
                                  : ::memmem(text.data() + from, text.size() - from, q.data(), q.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
#endif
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
  const std::string_view text = index.text;
  const auto& entries = index.entries;
  // (sort key, walk position): the position makes every key unique, so a partial sort keeps
  // the walk order among equal keys just as a stable sort of all matches would.
  using Ranked = std::pair<std::tuple<bool, bool, size_t>, size_t>;
  std::vector<Ranked> taken;
  std::vector<char> code_taken(index.distinct_codes, 0);
  const auto take = [&](size_t k) {
    const Entry& e = entries[k];
    if (code_taken[e.code_id]) return;
    code_taken[e.code_id] = 1;
    taken.push_back(
        {{text.substr(e.lname_at, e.lname_size) != q, text.substr(e.lcode_at, e.lcode_size) != q, e.name_length}, k});
  };

  if (q.find(kSeparator) != std::string::npos) {
    // Not UTF-8 (and so in no listing's text), but searched entry by entry all the same.
    for (size_t k = 0; k < entries.size(); ++k) {
      const Entry& e = entries[k];
      if (text.substr(e.lname_at, e.lname_size).find(q) != std::string_view::npos ||
          text.substr(e.lcode_at, e.lcode_size).find(q) != std::string_view::npos)
        take(k);
    }
  } else {
    const auto find_from = [&](size_t i) { return find_in(text, i, q); };
    size_t k = 0;
    for (size_t at = find_from(0); at < text.size();) {
      while (k + 1 < index.starts.size() && index.starts[k + 1] <= at) ++k;
      take(k);
      if (k + 1 >= index.starts.size()) break;
      at = find_from(index.starts[k + 1]);  // one hit per entry is enough
    }
  }
  const size_t n = std::min(limit, taken.size());
  std::partial_sort(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(n), taken.end());
  std::vector<CodeName> out;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) out.emplace_back(entries[taken[k].second].code, entries[taken[k].second].name);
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
