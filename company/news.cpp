/*
 * Gathers recent headlines from Naver and Yahoo into one list of NewsItem. A Korean code is asked
 * of Naver directly; another ticker is first turned into its Naver symbol, and Yahoo is tried only
 * when Naver gave no items. Small JSON readers take absent values as empty text and throw on
 * unexpected kinds, which the fetching functions catch and turn into an empty list. Naver's times
 * are only re-punctuated, while Yahoo's are parsed and moved to Korean time so that both read
 * alike.
 */
#include "company/news.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "company/company_data.h"
#include "company/html_text.h"
#include "company/yahoo_finance.h"
#include "model/stock_code.h"
#include "platform/http.h"
#include "platform/sources.h"

namespace core {

namespace {

using json = nlohmann::json;

// A number becomes its JSON text. Booleans, arrays and objects throw, and because the callers
// catch outside their loops, one such value empties the whole list.
std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return "";
  const json& v = obj[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number()) return v.dump();
  throw std::runtime_error(std::string("예상하지 못한 값의 형식: ") + key);
}

// The reference points into obj, which must outlive it. An absent key gives a shared null that is
// never freed, so lookups chain: with no "provider", text_of(member(c, "provider"), "displayName")
// is "".
const json& member(const json& obj, const char* key) {
  static const json* null_json = new json();
  if (!obj.is_object() || !obj.contains(key)) return *null_json;
  return obj[key];
}

// YYYYMMDDHHMM... -> "YYYY-MM-DD HH:MM"; a shorter text unchanged.
std::string naver_datetime(const std::string& t) {
  const std::vector<std::string> c = detail::utf8_pieces(t, 1);
  // Twelve code points reach the minutes and later ones are dropped: "20251029203356" gives
  // "2025-10-29 20:33". The characters are not checked to be digits.
  if (c.size() < 12) return t;
  auto at = [&](size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < from + n; ++i) s += c[i];
    return s;
  };
  return at(0, 4) + "-" + at(4, 2) + "-" + at(6, 2) + " " + at(8, 2) + ":" + at(10, 2);
}

// Whole number of exactly `n` ASCII digits at t[at..], or nothing.
std::optional<int> digits(std::string_view t, size_t at, size_t n) {
  // A successful result also proves that t reaches at + n, which the parsers below rely on before
  // they index separators.
  if (at + n > t.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

// "Z", "UT", "GMT", "+HH:MM", "+HHMM" (or "-") as minutes east of UTC.
std::optional<int> zone_minutes(std::string_view z) {
  if (z == "Z" || z == "UT" || z == "UTC" || z == "GMT") return 0;
  if (z.size() < 5 || (z[0] != '+' && z[0] != '-')) return std::nullopt;
  const size_t mm_at = z[3] == ':' ? 4 : 3;
  if (z.size() != mm_at + 2) return std::nullopt;
  const auto hh = digits(z, 1, 2), mm = digits(z, mm_at, 2);
  if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
  // "-0530" gives -(5 * 60 + 30) = -330.
  const int m = *hh * 60 + *mm;
  return z[0] == '-' ? -m : m;
}

// The time as written, before its offset is applied. The parsers do not check the calendar day or
// the ranges of hour and minute; korean_time_of does.
struct Stamp {
  std::chrono::year_month_day day;
  int hour, minute, offset_minutes;
};

// ISO 8601 "YYYY-MM-DDTHH:MM[:SS[.fff]][zone]"; no zone is UTC, as Yahoo documents its times.
std::optional<Stamp> parse_iso(std::string_view t) {
  const auto y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2), h = digits(t, 11, 2),
             mi = digits(t, 14, 2);
  // The digit tests must come first: minutes read at 14 and 15 prove there are sixteen characters,
  // so the separator positions exist.
  if (!y || !mo || !d || !h || !mi || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':')
    return std::nullopt;
  size_t at = 16;
  if (at < t.size() && t[at] == ':') {
    if (!digits(t, at + 1, 2)) return std::nullopt;
    at += 3;
    if (at < t.size() && t[at] == '.') {
      ++at;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    }
  }
  // Whatever follows the time must be a zone in full, so trailing text rejects the stamp.
  const auto zone = at == t.size() ? std::optional<int>(0) : zone_minutes(t.substr(at));
  if (!zone) return std::nullopt;
  return Stamp{std::chrono::year{*y} / *mo / *d, *h, *mi, *zone};
}

// RFC 822 as RSS writes it: "[Wed, ]29 Oct 2025 20:33[:56] +0000" (or GMT).
std::optional<Stamp> parse_rfc822(std::string_view t) {
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (const size_t comma = t.find(','); comma != std::string_view::npos) t.remove_prefix(comma + 1);
  std::vector<std::string_view> f;
  for (size_t i = 0; i < t.size();) {
    while (i < t.size() && t[i] == ' ') ++i;
    const size_t start = i;
    while (i < t.size() && t[i] != ' ') ++i;
    if (i > start) f.push_back(t.substr(start, i - start));
  }
  if (f.size() != 5) return std::nullopt;
  const auto d = f[0].size() <= 2 ? digits(f[0], 0, f[0].size()) : std::nullopt;
  unsigned mo = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (f[1] == MONTHS[i]) mo = i + 1;
  const auto y = digits(f[2], 0, 4);
  const auto h = digits(f[3], 0, 2), mi = digits(f[3], 3, 2);
  const auto zone = zone_minutes(f[4]);
  // As in parse_iso, h and mi are tested before f[3][2] is read; an unknown month name leaves mo
  // at 0 and is refused here.
  if (!d || !mo || !y || f[2].size() != 4 || !h || !mi || f[3][2] != ':' || !zone) return std::nullopt;
  if (f[3].size() != 5 && (f[3].size() != 8 || f[3][5] != ':' || !digits(f[3], 6, 2))) return std::nullopt;
  return Stamp{std::chrono::year{*y} / mo / *d, *h, *mi, *zone};
}

}  // namespace

namespace detail {

std::string korean_time_of(const std::string& text) {
  auto stamp = parse_iso(text);
  if (!stamp) stamp = parse_rfc822(text);
  // Impossible dates such as 31 February, which the parsers let through, come back as the original
  // text.
  if (!stamp || !stamp->day.ok() || stamp->hour > 23 || stamp->minute > 59) return text;
  // Korea keeps UTC+9 all year.
  using namespace std::chrono;
  // Subtracting the offset gives UTC, and nine hours more give Korean time: 20:33 +0000 on 29
  // October becomes 05:33 on the 30th. Working on a time point carries the change of day, month or
  // year.
  const auto local =
      sys_days(stamp->day) + hours(stamp->hour) + minutes(stamp->minute) - minutes(stamp->offset_minutes) + hours(9);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const auto hm = duration_cast<minutes>(local - day).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hm / 60),
                static_cast<int>(hm % 60));
  return buf;
}

}  // namespace detail

std::vector<NewsItem> _fetch_naver_stock_news(const std::string& symbol, int limit) {
  std::vector<NewsItem> out;
  if (limit <= 0) return out;
  try {
    http::Options opt;
    opt.query = {{"pageSize", std::to_string(limit)}, {"page", "1"}};
    opt.headers = {{"User-Agent", "Mozilla/5.0"}};
    opt.timeout = detail::naver_timeout();
    http::Response r = http::get(sources::url("naver_mobile", "/api/news/stock/" + detail::path_segment(symbol)), opt);
    r.raise_for_status();
    const json body = json::parse(r.body);
    if (!body.is_array()) return {};
    for (const json& group : body) {
      if (!group.is_object()) return {};
      const json& items = member(group, "items");
      // A group without items is skipped, whereas one of the wrong shape discards what was
      // gathered so far.
      if (items.is_null()) continue;
      if (!items.is_array()) return {};
      for (const json& it : items) {
        if (!it.is_object()) return {};
        NewsItem n;
        n.title = detail::decode_html_entities(text_of(it, "title"));
        n.url = text_of(it, "mobileNewsUrl");
        n.source = text_of(it, "officeName");
        n.datetime = naver_datetime(text_of(it, "datetime"));
        out.push_back(std::move(n));
        // The limit counts across groups, so it is enforced here whatever page size the answer
        // keeps to.
        if (static_cast<int>(out.size()) >= limit) return out;
      }
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<NewsItem> _get_kr_news(const std::string& code, int limit) {
  return _fetch_naver_stock_news(code, limit);
}

std::vector<NewsItem> _get_us_news(const std::string& ticker, int limit) {
  // Needed before Yahoo is asked too, since its HTTP client takes a count of zero or less as 10.
  if (limit <= 0) return {};
  std::vector<NewsItem> naver = _fetch_naver_stock_news(_resolve_naver_reuters_code(ticker), limit);
  if (!naver.empty()) return naver;
  try {
    auto client = yahoo_client();
    if (!client) return {};
    const json entries = client->news(ticker, limit);
    std::vector<NewsItem> out;
    if (!entries.is_array()) return out;
    for (const json& e : entries) {
      if (static_cast<int>(out.size()) >= limit) break;
      // The fields may sit under "content" or on the entry itself; both are read the same way from
      // here on.
      const json& c = e.is_object() && e.contains("content") && e["content"].is_object() ? e["content"] : e;
      NewsItem n;
      n.title = text_of(c, "title");
      n.url = text_of(member(c, "canonicalUrl"), "url");
      if (n.url.empty()) n.url = text_of(member(c, "clickThroughUrl"), "url");
      n.source = text_of(member(c, "provider"), "displayName");
      // Yahoo's times are UTC; Naver's, shown beside them, are Korean time.
      n.datetime = detail::korean_time_of(text_of(c, "pubDate"));
      out.push_back(std::move(n));
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<NewsItem> get_recent_news(const StockCode& code, int limit) {
  if (code.is_krx()) return _get_kr_news(code.text(), limit);
  return _get_us_news(code.text(), limit);
}

}  // namespace core
