/*
 * Routes each read to an outside source by the shape of the code or the market name, and leaves
 * fetching and parsing to the live:: functions, which share the reader's one HTTP session. US
 * listings also pass through a cache keyed by market name, filled on the first request and
 * refetched once stale. is_krx_listing_code makes the choice for daily bars.
 */
#include "market_data/live_source.h"

#include <chrono>
#include <map>
#include <mutex>

#include "market_data/live_detail.h"

namespace market_data {

namespace {

constexpr auto US_LISTING_TTL = std::chrono::hours(1);

}  // namespace

struct LiveReader::Impl {
  http::Session session;
  // Guards us_listings only; it is not held during a download, so a slow fetch does not hold up
  // cache hits.
  std::mutex mutex;
  struct Cached {
    std::chrono::steady_clock::time_point at;
    Table table;
  };
  std::map<std::string, Cached> us_listings;
};

LiveReader::LiveReader() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
LiveReader::~LiveReader() = default;

std::string LiveReader::name() const {
  return "live";
}

Bars LiveReader::daily(const std::string& code, core::Date start, core::Date end) {
  if (end < start) return {};
  if (is_krx_listing_code(code)) return live::naver_daily(impl_->session, code, start, end);
  return live::yahoo_daily(impl_->session, code, start, end);
}

Table LiveReader::listing(const std::string& market) {
  if (market == "KRX") return live::krx_listing(impl_->session, live::today_local());
  if (market == "ETF/KR") return live::etf_kr_listing(impl_->session);
  bool us = market == "NASDAQ" || market == "NYSE" || market == "AMEX";
  if (!us && market != "S&P500") throw Error("알 수 없는 시장 이름입니다: " + market);
  // Read before the fetch, so a stored table's age includes its download time.
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->us_listings.find(market);
    // The table is copied while the lock is held, since another thread may replace the entry.
    if (it != impl_->us_listings.end() && now - it->second.at < US_LISTING_TTL) return it->second.table;
  }
  // Fetched outside the lock; two threads may both fetch, the later store wins.
  Table t = us ? live::us_exchange_listing(impl_->session, market) : live::sp500_listing(impl_->session);
  std::lock_guard lock(impl_->mutex);
  // Not reached when the fetch throws, so a failure is never cached.
  impl_->us_listings[market] = Impl::Cached{now, t};
  return t;
}

Table LiveReader::annual_financial_summary(const std::string& code) {
  int year = static_cast<int>(std::chrono::year_month_day{live::today_local()}.year());
  return live::annual_summary(impl_->session, code, year);
}

std::shared_ptr<Reader> make_live_reader() {
  return std::make_shared<LiveReader>();
}

std::string us_ticker(std::string_view ticker) {
  // [b, e) is the ticker without outer blanks and tabs: " brk.b " gives "BRK-B".
  size_t b = 0, e = ticker.size();
  while (b < e && (ticker[b] == ' ' || ticker[b] == '\t')) ++b;
  while (e > b && (ticker[e - 1] == ' ' || ticker[e - 1] == '\t')) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) {
    char c = ticker[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '.' || c == '/' || c == ' ') c = '-';
    out += c;
  }
  return out;
}

bool is_krx_listing_code(std::string_view c) {
  if (c.size() != 6) return false;
  for (int i = 0; i < 4; ++i)
    if (c[static_cast<size_t>(i)] < '0' || c[static_cast<size_t>(i)] > '9') return false;
  char f = c[4], s = c[5];
  bool fifth = (f >= '0' && f <= '9') || (f >= 'A' && f <= 'Z' && f != 'I' && f != 'O' && f != 'U');
  bool sixth = (s >= '0' && s <= '9') || s == 'K' || s == 'L' || s == 'M' || s == 'N';
  return fifth && sixth;
}

}  // namespace market_data
