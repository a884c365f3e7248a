#pragma once
// The one-stock report of the command line (매매알고리즘_분석): the position and the signals as
// text, or the whole analysis (verdict, scorecard, blend, screening check, price statistics) as
// one JSON object.
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/fundamentals.h"
#include "model/investor_flow_table.h"
#include "model/price_table.h"

namespace core {

inline constexpr const char* REPORT_DEFAULT_CODE = "267260";

struct ReportOptions {
  std::string code = REPORT_DEFAULT_CODE;
  std::string name;                // display only
  std::optional<std::string> csv;  // daily bars from this file instead of the reader
  bool demo = false;               // run on the in-process sample market
  bool json = false;               // one JSON object instead of the text report
  bool history = false;            // the signal history instead of today's report
};

// The report of `code` from 3 years of daily bars of the reader, on standard output.
// Returns the exit status: 0, 1 when no bars came back, 2 for other failures.
int run(const std::string& code, const std::string& name = "");
int run(const ReportOptions& options, std::ostream& out, std::ostream& err);

// The command line: [code] [--name NAME] [--csv FILE] [--demo] [--json] [--history] [-h]. Returns the exit status.
int report_main(int argc, char** argv, std::ostream& out, std::ostream& err);

// The text report of a daily table (at least two bars; throws otherwise).
std::string report_text(const std::string& code, const std::string& name, const PriceTable& daily);

// What the analysis knows of the stock besides its bars; each may be absent.
struct ReportExtras {
  const Fundamentals* fundamentals = nullptr;
  const InvestorFlowTable* flow = nullptr;
  std::vector<std::string> themes;
};

// The analysis as one JSON object (keys in a fixed order; absent values null). Throws for a
// table too short for the signal step.
nlohmann::ordered_json report_json(const std::string& code, const std::string& name, const PriceTable& daily,
                                   const ReportExtras& extras = {});

}  // namespace core
