#pragma once
// Daily foreign and institutional trading of a Korean stock from the brokerage client, joined
// with the stock's daily closes and volumes; and the same table grouped by week or month.
#include <optional>
#include <string>
#include <string_view>

#include "model/investor_flow_table.h"
#include "model/stock_code.h"

namespace core {

// The flow table of `code` over about `years` years (years × 252 trading days, plus 5), fetched
// page by page (100 days a page, at most needed / 100 + 2 pages), oldest row first. Absent for
// a code that is not a Korean code and when no brokerage keys are stored (nothing is
// requested then), and when the first page is empty. Throws std::runtime_error (Korean) when
// the first page fails (and no stored table stands in) or the table cannot be built; a later
// page's failure ends the paging.
// Closes and volumes come from the daily bars of years + 0.1 years; when those cannot be loaded,
// 종가, 거래량 and the money columns stay missing. Blocks for every page; call it on a worker
// thread.
std::optional<InvestorFlowTable> load_foreign_trading(const StockCode& code, double years = 5.5);
// load_foreign_trading for the screens, which go on without the flow: a failure is absent too.
std::optional<InvestorFlowTable> get_foreign_trading(const StockCode& code, double years = 5.5);

// Groups a flow table into the calendar bins of the price tables: "W-FRI" (Saturday..Friday,
// dated Friday) or "ME" (calendar month, dated its last day). Per bin 거래량, 기관순매매량 and
// 외국인순매매량 are sums of the values present (0 when none), every other column the last value
// present. Every bin from the first row's to the last row's appears, also one without any row.
// Throws std::invalid_argument for another rule.
InvestorFlowTable resample_foreign_trading(const InvestorFlowTable& df, std::string_view freq);
// An absent table comes back absent.
std::optional<InvestorFlowTable> resample_foreign_trading(const std::optional<InvestorFlowTable>& df,
                                                          std::string_view freq);

}  // namespace core
