#pragma once
// What is known about a company besides its prices: the fundamentals record, a short
// description, market capitalisation and share count, and the hand-made notes of 회사분석.csv.
//
// Korean codes (StockCode::is_krx) take the Korean sources: the market-data reader's annual
// financial summary and KRX listing, and the WiseReport company page. Other tickers take Naver's
// world-stock API and, where Naver knows nothing, the Yahoo Finance client.
//
// Failures: a load_ function throws std::runtime_error with a Korean reason when its source
// fails, and gives nothing when the source knows nothing of the code. Its get_ twin is the same
// for the screens, which go on without the item: a failure gives nothing there too (the health
// check asks load_ to say why). The market capitalisation, the Naver symbol and the translation
// fall back (to the pair of nothings, the ticker, the English text) and never throw. Calls may
// come from several worker threads at once; each cache has its own mutex and is filled outside
// it, so two threads may fetch the same item and the later store wins. Caches live for the
// process, failures (with their reasons) included where a cache says so; the descriptions only
// for the companies last asked for.
#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/fundamentals.h"
#include "model/price_table.h"
#include "model/stock_code.h"

namespace core {

// Seconds every Naver and WiseReport call waits without data.
inline constexpr double NAVER_TIMEOUT_SECONDS = 10.0;

// ---------------------------------------------------------------- fundamentals

// A Korean code goes to _load_kr_fundamentals, a US ticker to _load_us_fundamentals.
std::optional<Fundamentals> load_company_fundamentals(const StockCode& code);
std::optional<Fundamentals> get_company_fundamentals(const StockCode& code);

// Nothing for an empty annual summary; throws when the summary cannot be read.
std::optional<Fundamentals> _load_kr_fundamentals(const std::string& code);
// The Naver record supplemented with Yahoo's EPS and 52-week range (where Yahoo fails the record
// stands), or the Yahoo record when Naver knows nothing or fails. Throws when no record came and
// a source failed (with both reasons when both failed).
std::optional<Fundamentals> _load_us_fundamentals(const std::string& ticker);
// Nothing for an overview without a company name; throws when the overview cannot be read (the
// annual rows and the consensus failing leave their figures out).
std::optional<Fundamentals> _load_us_fundamentals_naver(const std::string& ticker);
// Nothing without a Yahoo client or for an information record that is not an object.
std::optional<Fundamentals> _load_us_fundamentals_yahoo(const std::string& ticker);

// The annual financial summary of a Korean company: one row per fiscal year, dated by the
// fiscal year's end, oldest first; columns by name ("매출액", "PER(배)", ...), NaN where a cell
// is empty.
struct AnnualSummary {
  std::vector<Date> dates;
  std::vector<std::pair<std::string, std::vector<double>>> columns;

  bool empty() const { return dates.empty(); }
  const std::vector<double>* column(std::string_view name) const {
    for (const auto& [n, c] : columns)
      if (n == name) return &c;
    return nullptr;
  }
};

// The Korean record from an annual summary, the listing's (market capitalisation in won, share
// count) and the current calendar year; nothing for an empty table or one without the columns
// PER(배), 부채비율 and 매출액. (The piece of _load_kr_fundamentals after its reads.)
std::optional<Fundamentals> _kr_fundamentals_from(const AnnualSummary& summary,
                                                  std::pair<std::optional<double>, std::optional<double>> cap,
                                                  int current_year);

// (market capitalisation in won, share count) of a Korean code from the KRX listing, read once
// (a failed read is tried again at the next call); a pair of nothings for an unknown code.
std::pair<std::optional<double>, std::optional<double>> get_market_cap_krx(const std::string& code);

// The Naver world-stock symbol of a US ticker ("AAPL" -> "AAPL.O"), or the ticker itself.
// Cached for the run, failures included.
std::string _resolve_naver_reuters_code(const std::string& ticker);

// English to Korean in pieces of 1800 characters, joined; the input when anything fails.
std::string _translate_to_korean(const std::string& text);

// A Naver figure as a number: JSON numbers as they are, texts without their commas; nothing for
// null, "", "-" or a text that is not a number.
std::optional<double> _naver_num(const nlohmann::json& value);
std::optional<double> _naver_num(std::string_view text);

// The latest column of each annual row of Naver's world-stock finance table.
struct NaverAnnualCell {
  std::optional<double> value;  // in the reporting currency
  std::optional<double> krw;    // converted to 억원
  std::string period;           // the column's period label ("2025.12.31")
};
// Row title -> the cell of its greatest period label, for every row with a title and a
// non-empty "columns" record.
std::map<std::string, NaverAnnualCell> _parse_naver_finance_annual(const nlohmann::json& rows);

// ---------------------------------------------------------------- descriptions and notes

// The descriptions kept: the companies last asked for (every stock window asks for one).
inline constexpr std::size_t KR_OVERVIEW_CACHE_SIZE = 256;

// The WiseReport description of a Korean company (the items of its 기업개요 block joined by
// blanks), or nothing. Cached for the run, nothing and failures included, for the last
// KR_OVERVIEW_CACHE_SIZE companies asked for.
std::optional<std::string> load_kr_company_overview(const std::string& code);
std::optional<std::string> get_kr_company_overview(const std::string& code);

// One row of 회사분석.csv: column name -> trimmed text, in the file's column order.
struct CompanyAnalysis {
  std::vector<std::pair<std::string, std::string>> fields;
  // The text of a column, "" when the file has no such column.
  std::string get(std::string_view column) const {
    for (const auto& [k, v] : fields)
      if (k == column) return v;
    return {};
  }
};

// The file beside the program: BASE_DIR/회사분석.csv.
std::filesystem::path COMPANY_ANALYSIS_PATH();

// The 회사분석.csv row of a code (read once per run; a missing file is no rows, an unreadable one
// fails every load_ of the run).
std::optional<CompanyAnalysis> load_company_analysis(const std::string& code);
std::optional<CompanyAnalysis> get_company_analysis(const std::string& code);

namespace detail {
// Tests: forget every cache of this module; change the Naver/WiseReport time-out (<= 0 restores
// NAVER_TIMEOUT_SECONDS).
void clear_company_caches();
void set_naver_timeout_for_tests(double seconds);
double naver_timeout();
}  // namespace detail

}  // namespace core
