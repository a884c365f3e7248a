#pragma once
// Pieces shared by the live sources (not part of the module's surface).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market_data/reader.h"
#include "model/price_table.h"
#include "platform/http.h"

namespace market_data::live {

// What browsers send; several services refuse or throttle other clients.
inline constexpr const char* BROWSER_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// The largest answer any of these services sends is a few MiB (a whole exchange's listing); a
// body far beyond that is a fault, refused early.
inline constexpr std::size_t MAX_BODY_BYTES = 16u << 20;
// Under a ScopedTimeLimit the idle time-out shrinks to the time left, and the progress check
// cuts an answer that trickles past the end.
inline http::Options request_options() {
  http::Options o;
  o.max_bytes = MAX_BODY_BYTES;
  if (auto end = ScopedTimeLimit::current()) {
    const double left = std::chrono::duration<double>(*end - ScopedTimeLimit::Clock::now()).count();
    o.timeout = std::clamp(left, 0.001, http::default_timeout());
    o.progress = [end = *end](std::uint64_t, std::uint64_t) { return ScopedTimeLimit::Clock::now() < end; };
  }
  return o;
}

// A number as the services print it: "1,234", "-2,343", "$1,069.12", "0.556%", "69294292860.00",
// " 12 ". Nothing for "", "-", "--", "N/A", "NA", "UNCH", "null" and other text.
std::optional<double> parse_number(std::string_view text);
// A number as a table cell: shortest text that reads back the same, no exponent for whole
// numbers below 1e15 ("38825", "-9.5368"); empty for NaN.
std::string number_text(double v);
std::string number_text(const std::optional<double>& v);

// True when the body is an HTML page (a block page, a log-in wall, an outage notice).
bool looks_like_html(std::string_view body);
// The body as UTF-8: by the declared charset; without one (or a UTF-8 one the bytes break), UTF-8
// when the bytes are UTF-8 and CP949 otherwise.
std::string decode_korean(const http::Response& r);

// Today's local calendar date.
core::Date today_local();
// "YYYYMMDD" and back (nullopt for anything else).
std::string yyyymmdd(core::Date d);
std::optional<core::Date> parse_yyyymmdd(std::string_view s);

// Error with "<what>: <why>".
[[noreturn]] void fail(const std::string& what, const std::string& why);

Bars make_bars(std::vector<core::Date> dates, std::vector<std::vector<double>> cols,
               const std::vector<std::string>& names);

// Sources (one file each).
Bars naver_daily(http::Session& s, const std::string& code, core::Date start, core::Date end);
Bars yahoo_daily(http::Session& s, const std::string& ticker, core::Date start, core::Date end);
// The answer of each chart service as its source reads it (the request aside).
Bars yahoo_chart_bars(http::Response& r, const std::string& ticker, core::Date start, core::Date end);
Bars naver_xml_bars(const std::string& body, core::Date start, core::Date end);
Bars naver_range_bars(const http::Response& r, core::Date start, core::Date end);
Table krx_listing(http::Session& s, core::Date today);
Table etf_kr_listing(http::Session& s);
Table us_exchange_listing(http::Session& s, const std::string& exchange);
Table sp500_listing(http::Session& s);
Table annual_summary(http::Session& s, const std::string& code, int current_year);

}  // namespace market_data::live
