/*
 * Converts between what the market data services send and the values the live sources work with:
 * figures, response bodies and calendar dates. A figure is read with parse_number and written back
 * as a plain table cell with number_text, where nullopt and the empty string both stand for no
 * value. Sources use looks_like_html and decode_korean on a body before parsing it. The functions
 * keep no state between calls.
 */
#include <charconv>
#include <cmath>

#include "market_data/live_detail.h"
#include "platform/encoding.h"
#include "platform/today.h"

namespace market_data::live {

std::optional<double> parse_number(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    // These characters are dropped wherever they stand, so "$1,069.12" becomes "1069.12" and
    // "0.556%" becomes 0.556, not 0.00556.
    if (c == ',' || c == '$' || c == '%' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '+') continue;
    s += c;
  }
  if (s.empty() || s == "-" || s == "--") return std::nullopt;
  double v = 0;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  auto [p, ec] = std::from_chars(b, e, v);
  // The p != e test refuses trailing text such as "12abc"; isfinite refuses "nan" and "inf", which
  // from_chars accepts.
  if (ec != std::errc() || p != e || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string number_text(double v) {
  if (std::isnan(v)) return "";
  // The 1e15 bound keeps the cast within long long; infinity fails it and takes the general path.
  if (std::abs(v) < 1e15 && v == std::floor(v)) {
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    return std::string(buf, p);
  }
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::string number_text(const std::optional<double>& v) {
  return v ? number_text(*v) : std::string();
}

bool looks_like_html(std::string_view body) {
  size_t i = 0;
  if (body.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  std::string head;
  // Fifteen characters cover the longest prefix tested below, "<!doctype html", so a large body is
  // not copied.
  for (size_t k = i; k < body.size() && head.size() < 15; ++k)
    head += static_cast<char>(body[k] >= 'A' && body[k] <= 'Z' ? body[k] - 'A' + 'a' : body[k]);
  return head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
         head.starts_with("<body") || head.starts_with("<!--") || head.starts_with("<meta") ||
         head.starts_with("<title");
}

std::string decode_korean(const http::Response& r) {
  std::string cs = r.charset();
  if (!cs.empty() && cs != "utf-8" && cs != "utf8") return encoding::to_utf8(r.body, cs);
  if (encoding::is_utf8(r.body)) return r.body;
  return encoding::euckr_to_utf8(r.body);
}

core::Date today_local() {
  return today::local();
}

std::string yyyymmdd(core::Date d) {
  std::string iso = core::iso_date(d);
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

std::optional<core::Date> parse_yyyymmdd(std::string_view s) {
  if (s.size() != 8) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  auto digits = [s](size_t from, size_t n) {
    unsigned v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    return v;
  };
  int y = static_cast<int>(digits(0, 4));
  unsigned m = digits(4, 2);
  unsigned d = digits(6, 2);
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // Eight digits can still name no real day: "20230230" stops here.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

void fail(const std::string& what, const std::string& why) {
  throw Error(what + ": " + why);
}

Bars make_bars(std::vector<core::Date> dates, std::vector<std::vector<double>> cols,
               const std::vector<std::string>& names) {
  Bars b;
  b.dates = std::move(dates);
  // Stops at the shorter of names and cols; surplus entries are dropped.
  for (size_t i = 0; i < names.size() && i < cols.size(); ++i) b.columns.emplace_back(names[i], std::move(cols[i]));
  return b;
}

}  // namespace market_data::live
