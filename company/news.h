#pragma once
// Recent news headlines of a stock: Naver's mobile stock news for Korean codes and for US
// tickers (through their Naver symbol), Yahoo Finance for tickers Naver has nothing on.
// Nothing is cached and nothing throws: a failure is an empty list.
#include <string>
#include <vector>

#include "model/stock_code.h"

namespace core {

struct NewsItem {
  std::string title;     // headline, character references decoded
  std::string url;       // may be empty
  std::string source;    // publisher, may be empty
  std::string datetime;  // "YYYY-MM-DD HH:MM" when the source gives minutes, else its own text
};

// At most `limit` items, newest first as the source sends them.
std::vector<NewsItem> get_recent_news(const StockCode& code, int limit = 8);

std::vector<NewsItem> _get_kr_news(const std::string& code, int limit);
std::vector<NewsItem> _get_us_news(const std::string& ticker, int limit);
// Naver's news of a symbol (a six-digit code or a resolved world-stock symbol).
std::vector<NewsItem> _fetch_naver_stock_news(const std::string& symbol, int limit);

namespace detail {
// An ISO 8601 or RFC 822 time with its zone (none: UTC) as "YYYY-MM-DD HH:MM" in Korean time
// (UTC+9); any other text unchanged.
std::string korean_time_of(const std::string& text);
}  // namespace detail

}  // namespace core
