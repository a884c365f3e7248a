#pragma once
// The market-data reader: daily bars of a code between two dates, listings by market name.
// Implementations: live sources (the real hosts, or the sample market) and a local-file source.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/price_table.h"

namespace market_data {

// Bars as a source gives them: dates oldest first and named columns in the source's own letter
// case ("open" or "Open"); the engine title-cases the names.
struct Bars {
  std::vector<core::Date> dates;
  std::vector<std::pair<std::string, std::vector<double>>> columns;
  bool empty() const { return dates.empty(); }
};

// A listing (or any small table of text cells): a header and rows of the same width.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  // Index of a column by exact name, or nullopt.
  std::optional<size_t> index_of(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    return std::nullopt;
  }
  bool empty() const { return rows.empty(); }
};

// Errors of a source that the caller should see (no network, a refused request, a file that
// cannot be read); the text is Korean and names what failed.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::string name() const = 0;
  // Daily bars between start and end inclusive; an empty result for a code the source does not know.
  virtual Bars daily(const std::string& code, core::Date start, core::Date end) = 0;
  // "KRX" (Code, Name, Market, Marcap, Stocks), "ETF/KR", "NASDAQ", "NYSE", "AMEX", "S&P500".
  virtual Table listing(const std::string& market) = 0;
  // Annual financial summary of a Korean company: one row per fiscal year, oldest first, first
  // column "Date" (the fiscal year's end, YYYY-MM-DD), then 매출액, 영업이익(발표기준), 당기순이익,
  // 영업이익률, 순이익률, ROE(%), ROA(%), 부채비율, 현금배당수익률, EPS(원), PER(배), PBR(배) as plain
  // numbers (empty when missing) and "Estimate" ("Y" for a forecast column). A source without
  // one throws market_data::Error.
  virtual Table annual_financial_summary(const std::string& code);
};

// A limit on the whole time of the reads this thread makes while the object lives (on top of
// the per-request idle time-out): a request still running when it passes is abandoned, its
// connection closed, and the read fails with Error. Limits nest; the earliest end counts.
// Sources that make no requests ignore it.
class ScopedTimeLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ScopedTimeLimit(Clock::duration limit);
  ~ScopedTimeLimit();
  ScopedTimeLimit(const ScopedTimeLimit&) = delete;
  ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;

  // Whether this limit's end has passed.
  bool expired() const { return Clock::now() >= end_; }
  // The end that bounds this thread's reads now, if any.
  static std::optional<Clock::time_point> current();

 private:
  Clock::time_point end_;
  std::optional<Clock::time_point> previous_;
};

// The process's reader. Until one is set, reader() throws market_data::Error.
Reader& reader();
void set_reader(std::shared_ptr<Reader> r);

namespace detail {
// Tests: the process's reader as set (nullptr before any).
std::shared_ptr<Reader> current_reader();
}  // namespace detail

}  // namespace market_data
