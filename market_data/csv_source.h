#pragma once
// A market-data reader over local CSV files (UTF-8, optional byte-order mark, header row).
//
//   <folder>/<code>.csv              daily bars of one code, e.g. 005930.csv or AAPL.csv: a "Date"
//                                    column (YYYY-MM-DD, optionally followed by a time) and number
//                                    columns, Open/High/Low/Close/Volume in any letter case plus any
//                                    others (kept as further columns). An empty or unreadable
//                                    number is a missing value.
//   <folder>/listing_<market>.csv    one listing per market; the file name is the market name with
//                                    "/" written as "_" and "&" left out:
//                                      KRX -> listing_KRX.csv       ETF/KR -> listing_ETF_KR.csv
//                                      NASDAQ -> listing_NASDAQ.csv NYSE -> listing_NYSE.csv
//                                      AMEX -> listing_AMEX.csv     S&P500 -> listing_SP500.csv
//                                    with the columns the callers read (KRX: Code, Name, Market, ...;
//                                    the others: Symbol, Name, ...).
#include <filesystem>
#include <string>

#include "market_data/reader.h"

namespace market_data {

class CsvSource : public Reader {
 public:
  explicit CsvSource(std::filesystem::path folder);
  std::string name() const override;
  // Bars of <code>.csv between start and end inclusive, oldest first. No file for the code (or a
  // code that cannot be a file name in the folder) gives empty bars; a damaged file throws Error.
  Bars daily(const std::string& code, core::Date start, core::Date end) override;
  // Throws Error when the market has no listing file or the file cannot be read.
  Table listing(const std::string& market) override;

  static std::string listing_file_name(const std::string& market);

 private:
  std::filesystem::path folder_;
};

// Every bar of one bars file (the format above), oldest first. Throws Error with a Korean text
// naming the file (and the line of a date that cannot be read).
Bars read_bars_csv(const std::filesystem::path& path);

}  // namespace market_data
