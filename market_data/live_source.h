#pragma once
// The market-data reader over the outside services (or the sample market that speaks their
// wire formats). Every address comes from the service table (platform/sources):
//
//   Korean daily bars   naver_fchart /sise.nhn (XML); fallbacks naver_api /siseJson.naver and
//                       naver_mobile /front-api/external/chart/domestic/info (array text)
//   US daily bars       yahoo_chart /v8/finance/chart/{ticker}
//   "KRX"               krx_cache   daily listing files, today and up to four days back
//   "ETF/KR"            naver_finance /api/sise/etfItemList.nhn (EUC-KR JSON)
//   "NASDAQ" "NYSE" "AMEX"  naver_stock_api /stock/exchange/{X}/marketValue (market-value
//                       ranking); fallback nasdaq_api /api/screener/stocks
//   "S&P500"            wikipedia /wiki/List_of_S%26P_500_companies; fallback the datahub
//                       constituents file on krx_cache's host (raw GitHub content)
//   annual summary      wisereport /v2/company/ajax/cF1001.aspx; fallback naver_finance
//                       /item/main.naver
//
// No request sets its own time-out: the process-wide default (http::set_default_timeout) bounds
// each one. US listings are kept for an hour per reader, since a universe build reads them
// several times.
#include <memory>
#include <string>
#include <string_view>

#include "market_data/reader.h"

namespace market_data {

class LiveReader : public Reader {
 public:
  LiveReader();
  ~LiveReader() override;
  std::string name() const override;
  // Korean listing codes (six characters, see is_krx_listing_code) go to Naver, anything else to
  // Yahoo. Columns Open, High, Low, Close, Volume (Yahoo adds "Adj Close"). A code the source
  // does not know gives empty bars; transport failures, throttling and bodies that are not bars
  // throw Error.
  Bars daily(const std::string& code, core::Date start, core::Date end) override;
  // "KRX": the listing file's columns (Code, Name, Market, Marcap, Stocks, ...); Market is KOSPI,
  //   KOSDAQ (KOSDAQ GLOBAL included) or KONEX.
  // "ETF/KR": Symbol, Name, Category, Price, RiseFall, Change, ChangeRate, NAV, EarningRate
  //   (three-month return in percent), Volume, Amount, MarCap.
  // "NASDAQ", "NYSE", "AMEX": Symbol, Name, MarketCap (dollars), Industry, largest market cap first.
  // "S&P500": Symbol, Name, Sector, Industry.
  // US symbols are in us_ticker() form.
  Table listing(const std::string& market) override;
  // See Reader. A forecast column of a year already past is left out: its actual figures are
  // not published yet, and a forecast must not pass for them.
  Table annual_financial_summary(const std::string& code) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<Reader> make_live_reader();

// Calendar days of KRX listing files tried, today included; days without a file are tried too.
inline constexpr int KRX_LOOKBACK_DAYS = 5;

// The one ticker form for class shares across all US sources, the one the Yahoo chart API takes:
// upper case, '.', '/' and blanks inside the ticker written as '-' ("BRK.B", "brk/b" -> "BRK-B").
std::string us_ticker(std::string_view ticker);

// A Korean listing code: four digits, then a digit or letter (not I, O, U), then a digit or one
// of K, L, M, N (005930, 069500, 0126Z0, 00680K).
bool is_krx_listing_code(std::string_view code);

}  // namespace market_data
