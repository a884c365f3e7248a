#pragma once
// Price data of the engine: daily bars from the market-data reader, weekly and monthly bars
// made from them, and the calendar bins they are made by.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/calendar.h"
#include "model/price_table.h"
#include "model/stock_code.h"

namespace core {

// Daily bars of `code` from (today − trunc(years × 365.25) days) to today (local date), rows as
// the reader gives them. Column names are title-cased ("open" -> "Open"); the five price
// columns fill the table (a missing one is all NaN) and the others go to `extra`.
// An unknown code gives an empty table; reader errors reach the caller.
PriceTable fetch_daily(const std::string& code, double years = 3);

// Weekly bars (Saturday..Friday, dated Friday) and monthly bars (calendar months, dated the
// last day). Open = first value, High = max, Low = min, Close = last value, Volume = sum, each
// skipping missing values; a bar with any field missing is dropped.
PriceTable fetch_weekly(const PriceTable& daily);
PriceTable fetch_monthly(const PriceTable& daily);

struct Bin {
  Date key;
  std::vector<size_t> rows;  // row indices in table order
};
// Rows grouped by bin, bins in date order. Bins without rows do not appear.
std::vector<Bin> group_by_bin(const std::vector<Date>& dates, BinKey key);

// Reductions over the rows of one bin that skip missing values. first/last/max/min of no
// value is NaN; the sum of no value is 0.
double bin_first(const std::vector<double>& col, const std::vector<size_t>& rows);
double bin_last(const std::vector<double>& col, const std::vector<size_t>& rows);
double bin_max(const std::vector<double>& col, const std::vector<size_t>& rows);
double bin_min(const std::vector<double>& col, const std::vector<size_t>& rows);
double bin_sum(const std::vector<double>& col, const std::vector<size_t>& rows);

// OHLCV bars of `daily` by bins of `key` (fetch_weekly and fetch_monthly).
PriceTable resample_ohlcv(const PriceTable& daily, BinKey key);

// First letter of each word upper-case, the rest lower-case; a word is a run of ASCII letters
// ("adj close" -> "Adj Close", "OPEN" -> "Open").
std::string title_case(std::string_view name);

}  // namespace core
