#pragma once
// Data of the ETF tab: a ranking of Korean ETFs by the return the Korean ETF listing carries, a
// ranking of about 300 US ETF candidates by their return over the last year computed from daily
// prices, and the details of one Korean ETF from FunETF's product page and its public JSON
// endpoints (service "funetf" of platform/sources). No cache, no shared state.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace etf_analysis {

// 해외ETF후보.csv beside the program (columns 티커, 이름).
std::filesystem::path OVERSEAS_CANDIDATES_PATH();
// Years of daily prices asked for the overseas return (383 calendar days).
inline constexpr double RETURN_PERIOD_YEARS = 1.05;
inline const http::Headers FUNETF_HEADERS = {{"User-Agent",
                                              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                                              "like Gecko) Chrome/122.0.0.0 Safari/537.36"}};
inline constexpr double FUNETF_TIMEOUT_SECONDS = 15;
// Period labels and their FunETF keys, in display order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> _PERIOD_COLUMNS = {{
    {"1개월", "rt1"},
    {"3개월", "rt3"},
    {"6개월", "rt6"},
    {"1년", "rt12"},
    {"3년", "rt36"},
    {"5년", "rt60"},
    {"연초이후", "rt99"},
    {"상장이후", "rt998"},
}};
inline constexpr std::size_t OVERSEAS_POOL_SIZE = 15;
// Fewer daily rows than this in the window: the candidate is not ranked.
inline constexpr std::size_t MIN_OVERSEAS_ROWS = 60;

struct RankingEntry {
  std::string code;  // six-digit code (domestic) or ticker (overseas)
  std::string name;
  double price = 0;  // last price: won (domestic), dollars (overseas)
  double return_pct = 0;
};

struct WeightRow {
  std::string name;
  double weight_pct = 0;
};

// One basis of FunETF's period returns ("기준": the net asset value, the underlying index, the
// closing price, ...) with the return in percent per label of _PERIOD_COLUMNS, in that order.
struct PeriodRow {
  std::string basis;  // "기준"
  std::vector<std::pair<std::string, std::optional<double>>> returns;
  // The return under a label, or nothing (also for a label that is not one of _PERIOD_COLUMNS).
  std::optional<double> at(std::string_view label) const;
};

struct EtfDetail {
  std::string code;
  std::string isin;
  std::optional<std::string> name;
  std::optional<std::string> manager;
  std::optional<std::string> fee_desc;
  std::optional<double> nav_eok_won;       // net assets in 억원
  std::optional<std::string> listed_date;  // YYYYMMDD
  std::vector<WeightRow> holdings;         // the largest holdings (FunETF gives ten)
  std::vector<WeightRow> sectors;
  std::vector<WeightRow> countries;
  std::vector<PeriodRow> period_returns;
};

// The Korean ETF listing ("ETF/KR") by EarningRate, highest first: at most n entries; rows
// without an EarningRate are left out. Reader errors reach the caller (market_data::Error);
// a listing without the needed columns throws std::runtime_error (Korean).
std::vector<RankingEntry> get_domestic_top(std::size_t n = 50);

// (ticker, name) of the candidate file in file order, both trimmed, rows without a ticker
// skipped. Throws std::runtime_error (Korean) when the file cannot be read or has no 티커 column.
std::vector<std::pair<std::string, std::string>> _load_overseas_candidates();

// The one-year return of one candidate from its daily closes; nothing for fewer than 60 rows,
// no close, or a first close not above zero. Reader errors reach the caller.
std::optional<RankingEntry> _overseas_one(const std::string& ticker, const std::string& name);

// Called once per finished candidate, on the thread that runs screen_overseas_top, with
// (candidates finished, candidates, entries found so far).
using OverseasProgress = std::function<void(std::size_t, std::size_t, const std::vector<RankingEntry>&)>;

// Every candidate through _overseas_one on OVERSEAS_POOL_SIZE threads; a candidate that fails
// counts as finished and gives no entry. At most n entries, best return first (equal returns in
// the order they finished). Throws when the candidate file cannot be read. When the progress
// callback throws, candidates not started are dropped, the running ones are waited for and the
// exception reaches the caller.
std::vector<RankingEntry> screen_overseas_top(std::size_t n = 50, const OverseasProgress& progress = {});

// ISIN of a Korean listing code: "KR7" + code + "00" + check digit (ISO 6166). The code is six
// ASCII letters or digits (letters in either case); throws std::invalid_argument (Korean) else.
std::string krx_isin(std::string_view code);
// Check digit 0-9 of an eleven-character ISIN payload (letters A-Z in either case, digits);
// throws std::invalid_argument (Korean) for another length or character.
int _isin_check_digit(std::string_view payload);

// Details of a Korean ETF from FunETF: nothing when FunETF has no product page for the code (no
// itemId on the page, or HTTP 404). A product page that cannot be fetched throws http::Error;
// each of the three JSON calls that fails leaves only its own members empty. Throws
// std::invalid_argument (Korean) for a code krx_isin refuses.
std::optional<EtfDetail> get_domestic_etf_detail(const std::string& code);

}  // namespace etf_analysis
