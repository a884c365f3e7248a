// raw.githubusercontent.com: the daily KRX listing files of the public cache repository and the
// S&P 500 constituents CSV.
#include <httplib.h>

#include <cmath>

#include "sample_market/knobs.h"
#include "sample_market/listings.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using namespace std::chrono;

// Whether the cache holds a file for a date. The collector has not run yet today, and some
// earlier days have no file either, so a reader has to look back a few days.
bool has_file(const World& world, core::Date d) {
  // Today and later dates have no file, nor has anything more than 400 days old; exactly 400 days
  // back can still have one.
  if (d >= world.today() || d < world.today() - days{400}) return false;
  // With this day always present, a reader stepping back from today finds a file after two steps
  // at most.
  if (d == world.today() - days{2}) return true;  // never more than one day missing in a row near today
  // Keeps about 78 of 100 days. Hashing the date gives the same answer on every request.
  return hash64(world.seed(), "krx-file:" + wire::iso(d)) % 100 >= 22;
}

// pandas writes floats in their shortest form and always with a decimal point.
std::string pandas_float(double v) {
  // Two decimals at most: 5 comes out as 5.0. A value such as -0.001 rounds to minus zero, whose
  // sign is dropped below to give 0.0.
  std::string s = wire::shortest(std::round(v * 100) / 100);
  if (s == "-0") s = "0";
  if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s += ".0";
  return s;
}

// Every market name other than the two tested falls through to KSQ.
std::string market_id(const std::string& market) {
  if (market == "KOSPI") return "STK";
  if (market == "KONEX") return "KNX";
  return "KSQ";
}

// The header opens with a UTF-8 byte order mark and an empty column name, which heads the running
// row number. A date without rows yields the header alone.
std::string krx_csv(const World& world, core::Date d) {
  std::string out =
      "\xEF\xBB\xBF,Code,ISU_CD,Name,Market,Dept,Close,ChangeCode,Changes,ChagesRatio,Open,High,Low,"
      "Volume,Amount,Marcap,Stocks,MarketId\n";
  const auto rows = listings::krx(world, d);
  size_t n = 0;
  for (const auto& r : rows) {
    const Bar& b = r.quote.bar;
    const double prev = r.quote.prev_close;
    const double change = b.close - prev;
    // Without a previous close the ratio is 0, which avoids a division by zero.
    const double ratio = prev > 0 ? change / prev * 100 : 0;
    // 3 means unchanged. The order of the tests matters: no trading overrides any price change,
    // and the limit codes must come before plain up and down. From 10000, a close of 13000 is 30
    // percent and gets 4, while 12900 is 29 percent and gets 1.
    int code = 3;
    if (b.halted || b.volume == 0) {
      code = 0;
    } else if (ratio >= 29.5) {
      code = 4;
    } else if (ratio <= -29.5) {
      code = 5;
    } else if (change > 0) {
      code = 1;
    } else if (change < 0) {
      code = 2;
    }
    // A row without trading keeps its close and market value but shows zero for change, ratio,
    // open, high, low and amount.
    const bool traded = code != 0;
    // Estimates turnover as volume times the mean of the four prices: 1000 shares at 100, 110, 90
    // and 100 give 100000.
    const double amount = traded ? std::round(b.volume * (b.open + b.high + b.low + b.close) / 4) : 0;
    out += std::to_string(n++) + "," + r.in->code + "," + listings::isin(r.in->code) + "," + r.in->name + "," +
           r.in->market + "," + r.in->dept + "," + wire::fixed(b.close, 0) + "," + std::to_string(code) + "," +
           wire::fixed(traded ? change : 0, 0) + "," + pandas_float(traded ? ratio : 0) + "," +
           wire::fixed(traded ? b.open : 0, 0) + "," + wire::fixed(traded ? b.high : 0, 0) + "," +
           wire::fixed(traded ? b.low : 0, 0) + "," + wire::fixed(b.volume, 0) + "," + wire::fixed(amount, 0) + "," +
           wire::fixed(r.market_value, 0) + "," + wire::fixed(r.in->shares, 0) + "," + market_id(r.in->market) + "\n";
  }
  return out;
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles inner quotes, so
// a location like "City, State" stays one column.
std::string csv_cell(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string sp500_csv(const World& world) {
  std::string out = "Symbol,Security,GICS Sector,GICS Sub-Industry,Headquarters Location,Date added,CIK,Founded\n";
  for (const Instrument* in : listings::sp500(world)) {
    out += csv_cell(in->code) + "," + csv_cell(in->name) + "," + csv_cell(in->sector) + "," +
           csv_cell(in->sub_industry) + "," + csv_cell(in->hq) + "," + in->date_added + "," + std::to_string(in->cik) +
           "," + std::to_string(in->founded) + "\n";
  }
  return out;
}

// Returns void so that a handler can write "return not_found(res)" as an early exit.
void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content("404: Not Found", "text/plain; charset=utf-8");
}

}  // namespace

void install_krx_cache(httplib::Server& s, const World& world, Knobs&) {
  auto listing = [&world](const httplib::Request& req, httplib::Response& res) {
    // The route pattern checks digits only, so an impossible date such as month 13 gets this far;
    // an empty parse result ends in a 404.
    const auto d = wire::parse_iso(std::string(req.matches[1]));
    if (!d || !has_file(world, *d)) return not_found(res);
    res.set_content(krx_csv(world, *d), "text/plain; charset=utf-8");
  };
  // Both spellings of the branch path get the same handler, so either URL form returns identical
  // content.
  for (const char* branch : {"/refs/heads/master", "/master"}) {
    s.Get(wire::route("krx_cache", std::string("/FinanceData/fdr_krx_data_cache") + branch +
                                       "/data/listing/krx/([0-9]{4}-[0-9]{2}-[0-9]{2})\\.csv"),
          listing);
  }
  auto constituents = [&world](const httplib::Request&, httplib::Response& res) {
    res.set_content(sp500_csv(world), "text/plain; charset=utf-8");
  };
  for (const char* branch : {"/refs/heads/main", "/main"}) {
    s.Get(wire::route("krx_cache", std::string("/datasets/s-and-p-500-companies") + branch + "/data/constituents.csv"),
          constituents);
  }
}

}  // namespace sample_market
