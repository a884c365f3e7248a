#pragma once
// A market-data reader over local CSV files (UTF-8, optional byte-order mark, header row).
//
//   <folder>/<code>.csv              daily bars of one code, e.g. 005930.csv or AAPL.csv: a "Date"
//                                    column (YYYY-MM-DD, optionally followed by a time) and number
//                                    columns, Open/High/Low/Close/Volume in any letter case plus any
//                                    others (kept as further columns). An empty or unreadable
//                                    number is a missing value; a row without a usable close,
//                                    or with a price (Open/High/Low/Close) that is 0, negative
//                                    or infinite, is left out; of rows of one date the last wins.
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

// The longest line (record) of a bars file; a longer one is no bars file.
inline constexpr size_t BARS_MAX_LINE_BYTES = 64 * 1024;

// What reading a bars file left out.
struct BarsCsvNotes {
  size_t dropped = 0;  // rows without a usable price: no close, or a price that is 0, negative or infinite
  size_t merged = 0;   // rows of a date that a later row of the same date replaced
};

// The bars of one bars file (the format above), oldest first, one per date (the last row of a
// date wins), without rows whose close is missing or whose prices are not positive and finite;
// `notes` gets how many rows were left out. Read a record at a time, so memory follows the
// bars kept rather than the file's text. Throws Error with a Korean text naming the file (and
// the line of a date that cannot be read, or of a line longer than BARS_MAX_LINE_BYTES).
Bars read_bars_csv(const std::filesystem::path& path, BarsCsvNotes* notes = nullptr);

}  // namespace market_data
