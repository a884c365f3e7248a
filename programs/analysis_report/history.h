#pragma once
// The signal history of one stock on the command line (매매알고리즘_분석 CODE --history): every
// replayed day, the calls and their outcomes, and the summary, as text or as one JSON object.
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/signal_history.h"
#include "model/price_table.h"

namespace core {

// Keys in a fixed order; returns and drops in percent, absent values null.
nlohmann::ordered_json history_json(const std::string& code, const std::string& name, const PriceTable& daily,
                                    const analysis::SignalHistory& h);
std::string history_text(const std::string& code, const std::string& name, const PriceTable& daily,
                         const analysis::SignalHistory& h);

}  // namespace core
