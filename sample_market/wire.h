#pragma once
// Small helpers the service files share: text encodings, number and date notations of the
// outside services, and request details.
#include <optional>
#include <string>
#include <string_view>

#include "model/price_table.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace sample_market::wire {

// UTF-8 to EUC-KR as Korean sites send it (CP949, its superset, so every Hangul syllable fits).
std::string to_euckr(std::string_view utf8);

// 1234567.8 -> "1,234,568" (decimals = 0) or "1,234,567.80" (decimals = 2).
std::string commas(double v, int decimals = 0);
// Fixed decimals without separators.
std::string fixed(double v, int decimals);
// The shortest text that reads back as the same double ("75.0875015258789").
std::string shortest(double v);
// A price as a single-precision value widened back to double, the way Yahoo's numbers look.
std::string float32(double v);

std::string yyyymmdd(core::Date d);
std::string iso(core::Date d);
std::optional<core::Date> parse_yyyymmdd(std::string_view s);
std::optional<core::Date> parse_iso(std::string_view s);
std::optional<long long> parse_int(std::string_view s);

// "/<service><path>": where a service's real path lives on the sample market.
std::string route(std::string_view service, std::string_view path);

// Whether the request carries a browser-like User-Agent (some hosts refuse others).
bool browser_agent(const httplib::Request& req);

// Sets a UTF-8 text as the body, re-encoded to EUC-KR, with the given media type.
void set_euckr(httplib::Response& res, std::string_view utf8, std::string_view media_type);

// HTML-escapes &, <, >, " for attribute and text positions.
std::string html_escape(std::string_view s);

}  // namespace sample_market::wire
