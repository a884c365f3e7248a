#pragma once
// Sample financial statements of Korean companies: the rows of the financial summaries, per
// fiscal year or quarter, drawn from a few figures per company (size from its market value,
// growth, margins, debt). Estimates exist for the current year onwards.
#include <optional>
#include <string>
#include <vector>

#include "sample_market/world.h"

namespace sample_market::figures {

struct Period {
  int year = 0;
  int month = 12;  // fiscal period end month (12 for years, 3/6/9/12 for quarters)
  bool quarter = false;
  bool estimate = false;  // (E): a forecast
};

// One row of a summary table: its title and one cell per period (nullopt = empty cell;
// NaN = "N/A", the way a negative PER is shown).
struct Row {
  std::string title;
  std::vector<std::optional<double>> cells;
  int decimals = 0;
};

struct Table {
  std::vector<Period> periods;
  std::vector<Row> rows;
  std::string basis;  // "IFRS연결", "IFRS별도", "GAAP개별"
};

// The periods the summaries show. 'Y': five years and three estimates; 'Q': five quarters and
// three estimates; 'A': three years and one estimate, then three quarters and one estimate.
std::vector<Period> periods(const World& world, char freq);

// The 33 rows of the WiseReport summary (매출액 … 발행주식수(보통주)) for those periods.
Table wisereport(const World& world, const Instrument& in, const std::vector<Period>& periods);

// The 16 rows of the 기업실적분석 table of the Naver item page (four years, six quarters).
Table naver_main(const World& world, const Instrument& in);

}  // namespace sample_market::figures
