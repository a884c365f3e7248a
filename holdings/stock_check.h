#pragma once
// The check of the holdings and the watchlist, one stock at a time with the full analysis
// (position, signal, verdict with fundamentals and investor flow, the 100-point scorecard and its
// blend), and the report of a finished check.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/codes.h"
#include "model/price_table.h"

namespace holdings {

// Years of daily bars the check loads per stock.
inline constexpr double CHECK_DAILY_YEARS = 3;
inline constexpr double CHECK_FLOW_YEARS = 0.6;

struct CheckTarget {
  std::string code;
  std::string name;
  std::string category;  // "보유" or "관심"
  bool operator==(const CheckTarget&) const = default;
};

struct CheckResult {
  std::string code;
  std::string name;  // the code when the list has no name
  double price = 0;  // last close
  std::string category;
  std::string p_code, p_desc;
  std::string s_code, s_desc;
  core::VerdictAction verdict = core::VerdictAction::Undecided;  // after the blend for S-돌파 and S-반등
  double total100 = 0;                                           // the scorecard's 총점100
  std::string grade;                                             // its 등급
  // Set when the sources failed and the check read the stored bars or flow: the line the report shows.
  std::string offline;
};

// The full check of one stock, as the tab runs it on its worker: nothing when no daily bars
// came; errors of the analysis reach the caller.
std::optional<CheckResult> check_stock(const CheckTarget& target);

// The report of a finished check: its text pieces with their verdict colours, and the lines of
// the report file.
struct CheckReport {
  struct Piece {
    std::string text;
    std::optional<core::VerdictAction> verdict;  // nothing: the muted style
  };
  std::vector<Piece> pieces;
  std::vector<std::string> file_lines;
};
CheckReport build_check_report(std::vector<CheckResult> results, const std::vector<std::string>& errors, bool stopped,
                               core::Date today);

}  // namespace holdings
