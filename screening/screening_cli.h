#pragma once
// The command-line screening run (신규종목_스크리닝): progress lines, the report text, the dated
// report file and the month's result file.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/price_table.h"
#include "screening/screen_check.h"

namespace screener {

// The report of a run over `universe_size` entries on `today`, lines joined by LF.
std::string screening_report_text(const std::vector<Hit>& hits, size_t universe_size, core::Date today);

// program folder / 신규종목_스크리닝_YYYYMMDD.txt
std::filesystem::path screening_report_path(core::Date today);

// One output line (without its line feed).
using LineFn = std::function<void(const std::string&)>;

// The whole run on the process's market-data reader: out gets the progress lines, the report and
// the two "[저장됨]" lines; err gets a failure. Returns the exit code (0, or 1 when the universe
// cannot be built, the price sources did not answer (no file is written then) or a file cannot
// be written).
int run_screening_cli(const LineFn& out, const LineFn& err);

}  // namespace screener
