#pragma once
// The screening universe: the stocks filed by hand under growth themes in 관심업종.csv, plus the
// largest companies of KOSPI, KOSDAQ, NASDAQ and the S&P 500. Also the theme membership of one
// stock, the market-cap top lists beside the analysis tab, and the local copy of the last Korean
// market-cap lists (_krx_시가총액_캐시.json) that keeps screening going when the listing is late.
//
// Every function runs on the thread that calls it; the cache file may be saved from several
// threads at once.
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "market_data/live_source.h"
#include "market_data/reader.h"

namespace screener {

// ---- files and constants ----------------------------------------------------------------------

std::filesystem::path THEME_UNIVERSE_PATH();   // program folder / 관심업종.csv (edited by hand only)
std::filesystem::path MARKETCAP_CACHE_PATH();  // program folder / _krx_시가총액_캐시.json

// The growth themes the screening covers, in the order the recommendation tab lists them. The
// theme file's values are not checked against them.
inline const std::array<std::string, 6> THEME_KEYWORDS_KR = {"인공지능(AI)",     "반도체",          "로봇·자동화",
                                                             "원전·전력 인프라", "바이오·헬스케어", "가상자산"};

inline constexpr int KOSPI_TOP_N = 200;
inline constexpr int KOSDAQ_TOP_N = 200;
inline constexpr int NASDAQ_TOP_N = 200;
inline constexpr int SP500_TOP_N = 500;
// Least number of ranked stocks saved per Korean market.
inline constexpr int MARKETCAP_CACHE_KEEP = 500;
// Calendar days tried for the KRX listing file, today included (the reader's own look-back).
inline constexpr int _KRX_LOOKBACK_DAYS = market_data::KRX_LOOKBACK_DAYS;
// A Korean listing whose name holds one of these is left out of the top lists (SPACs,
// exchange-traded notes, REITs, preferred shares).
inline const std::array<std::string, 5> EXCLUDE_KEYWORDS = {"스팩", "ETN", "리츠", "우B", "우선주"};

// Theme labels of the stocks that come only from a top list.
inline const std::string KOSPI_TOP_LABEL = "코스피 시총상위200";
inline const std::string KOSDAQ_TOP_LABEL = "코스닥 시총상위200";
inline const std::string NASDAQ_TOP_LABEL = "나스닥 시총상위200";
inline const std::string SP500_TOP_LABEL = "S&P500 시총상위500";

// ---- records ------------------------------------------------------------------------------------

struct ThemeStock {
  std::string name;
  std::set<std::string> themes;  // an empty theme cell adds the theme ""
};

// Stock code -> record, codes in the order of their first row.
class ThemeStockMap {
 public:
  using Entry = std::pair<std::string, ThemeStock>;

  // Adds a theme to a code, creating its record with `name` on its first row.
  void add(const std::string& code, const std::string& name, const std::string& theme);
  // Adds a whole record when the code is not present yet; false when it is.
  bool insert(const std::string& code, ThemeStock stock);

  const ThemeStock* find(std::string_view code) const;
  bool contains(std::string_view code) const { return find(code) != nullptr; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// code (or ticker) -> name, in ranking order.
using CodeNames = std::vector<std::pair<std::string, std::string>>;

struct UniverseEntry {
  std::string code;
  std::string name;
  std::string theme;
  bool operator==(const UniverseEntry&) const = default;
};

// Keyed lists and error texts of get_top_lists, keys in the fixed order 코스피, 코스닥, S&P500, 나스닥.
struct TopLists {
  std::vector<std::pair<std::string, CodeNames>> results;
  std::vector<std::pair<std::string, std::string>> errors;
};

// ---- the theme file -----------------------------------------------------------------------------

// The theme file read anew: columns 테마, 종목코드, 종목명 by header name in any order (others
// ignored), an optional byte-order mark, cells trimmed, rows without a code skipped, the first
// row of a code giving its name. An empty map when the file does not exist; a file that exists
// but cannot be read throws std::runtime_error with a Korean text.
ThemeStockMap _load_seed_stocks();
// The entries with Korean codes (six digits) and the others (US tickers), in map order.
ThemeStockMap _get_krx_theme_matches(const ThemeStockMap& seeds);
ThemeStockMap _get_us_theme_matches(const ThemeStockMap& seeds);
ThemeStockMap _get_krx_theme_matches();
ThemeStockMap _get_us_theme_matches();

// ---- top lists -----------------------------------------------------------------------------------

// The KRX listing of the market-data reader (today's file, or up to four days back); throws the
// last attempt's error when no file could be read.
market_data::Table _fetch_krx_listing_df();

// The n largest KOSPI or KOSDAQ stocks (names with EXCLUDE_KEYWORDS and codes that are not six
// digits left out). The first max(n, 500) are saved as the market's cache member. When the
// listing cannot be had, the cache's list however old; throws when neither gives one.
CodeNames _get_top_marketcap_by_market(const std::string& market, int n);

// The first n rows of the NASDAQ listing (largest first), no filter.
CodeNames _get_top_nasdaq(int n = NASDAQ_TOP_N);

// S&P 500 members ranked by borrowing the exchanges' order: NASDAQ and NYSE members taken in
// turns, NASDAQ first, each ticker once, at most n.
CodeNames get_top_sp500(int n = 50);

// The four lists beside the analysis tab; a list that fails puts its error text under its key.
TopLists get_top_lists(int n = 50);

// The universe: every theme-file stock once per theme, then the top lists' stocks not already
// present under their list's label; sorted by theme, then code, by code points. A top list that
// fails is left out silently; a theme file that cannot be read throws.
std::vector<UniverseEntry> get_theme_universe();

// ---- the market-cap cache file ------------------------------------------------------------------

// The whole cache object; an empty object when the file is missing, unreadable or not a JSON object.
nlohmann::ordered_json _load_marketcap_cache_all();
// Replaces the member `market` and "_updated" (local time, microseconds) and rewrites the file
// whole. Saves from several threads are serialised and each is an atomic replace, so none loses
// the other market's list or leaves a partial file. A failure to write is ignored.
void _save_marketcap_cache(const std::string& market, const CodeNames& ordered);

}  // namespace screener
