/*
 * Converts between the program's values and the texts that the sample services send: CP949 bytes,
 * numbers, dates and escaped HTML. The functions keep no state between calls. The number helpers
 * build on each other, commas on fixed and float32 on shortest, so a change to the inner one shows
 * in both. The parsers accept a text only as a whole and return nullopt for anything else.
 */
#include "sample_market/wire.h"

#include <httplib.h>

#ifdef _WIN32
#include "platform/wide_text.h"
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sample_market::wire {

#ifdef _WIN32
std::string to_euckr(std::string_view utf8) {
  // A character CP949 lacks becomes '?', as the real sites do with such names (one '?' per
  // character: surrogate pairs are converted together).
  const std::wstring wide = wide_text::from_utf8(utf8);
  if (wide.empty()) return {};
  // The first call only measures, the second writes into a buffer of exactly that size.
  const int n = WideCharToMultiByte(949, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, "?", nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(949, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, "?", nullptr);
  return out;
}
#else
std::string to_euckr(std::string_view utf8) {
  iconv_t cd = iconv_open("CP949", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("CP949 변환기를 열 수 없습니다");
  std::string out(utf8.size() + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t o_left = out.size();
  while (in_left > 0) {
    // iconv moves the pointers and counts past what it has converted, so after an error the loop
    // goes on from the failing spot. errno tells a full buffer from a character it can't convert.
    if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        // resize may move the buffer, so the write position is kept as an offset and the pointer
        // rebuilt from it.
        const size_t used = static_cast<size_t>(o - out.data());
        out.resize(out.size() * 2);
        o = out.data() + used;
        o_left = out.size() - used;
        continue;
      }
      // A character CP949 lacks becomes '?', as the real sites do with such names.
      ++in;
      --in_left;
      // Skips the continuation bytes too, so a four-byte emoji gives one '?' and not four.
      while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --in_left;
      }
      if (o_left == 0) {
        const size_t used = static_cast<size_t>(o - out.data());
        out.resize(out.size() * 2);
        o = out.data() + used;
        o_left = out.size() - used;
      }
      *o++ = '?';
      --o_left;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  iconv_close(cd);
  return out;
}
#endif

std::string fixed(double v, int decimals) {
  // Below 9e15 the value fits a long long. Halves round away from zero here, so 2.5 gives "3", and
  // -0.4 gives "0" without a sign. NaN fails the comparison and goes to snprintf.
  if (decimals == 0 && std::fabs(v) < 9e15) {
    // Whole numbers are most of what the services print; to_chars is much faster than printf.
    const long long n = std::llround(v);
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Drops the sign of a value that rounded to zero: -0.004 with two decimals prints "-0.00" and
  // becomes "0.00", while "-0.05" keeps its sign.
  if (s == "-0" || s.rfind("-0.", 0) == 0) {
    bool zero = true;
    for (char c : s)
      if (c >= '1' && c <= '9') zero = false;
    if (zero) s.erase(0, 1);
  }
  return s;
}

std::string commas(double v, int decimals) {
  std::string s = fixed(v, decimals);
  const bool neg = !s.empty() && s[0] == '-';
  const size_t start = neg ? 1 : 0;
  size_t dot = s.find('.');
  if (dot == std::string::npos) dot = s.size();
  std::string out = s.substr(0, start);
  const std::string digits = s.substr(start, dot - start);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in "1234568" that is
    // before the 2 (six left) and before the 5 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + s.substr(dot);
}

std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string float32(double v) {
  // For example, 0.1 becomes "0.10000000149011612".
  return shortest(static_cast<double>(static_cast<float>(v)));
}

std::string yyyymmdd(core::Date d) {
  const std::chrono::year_month_day ymd{d};
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month()), dd = static_cast<unsigned>(ymd.day());
  // The buffer has room for four year digits, so a year outside 0 to 9999 gives a fixed text of
  // zeros.
  if (y < 0 || y > 9999) return "00000000";
  const char buf[8] = {static_cast<char>('0' + y / 1000),    static_cast<char>('0' + y / 100 % 10),
                       static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10),
                       static_cast<char>('0' + m / 10),      static_cast<char>('0' + m % 10),
                       static_cast<char>('0' + dd / 10),     static_cast<char>('0' + dd % 10)};
  return std::string(buf, 8);
}

std::string iso(core::Date d) {
  return core::iso_date(d);
}

namespace {
std::optional<core::Date> make(int y, int m, int d) {
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // Rejects days that don't exist, such as 30 February, which the digit checks of the parsers let
  // through.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

std::optional<core::Date> parse_yyyymmdd(std::string_view s) {
  // With the length and the digits checked first, stoi below can neither throw nor meet a sign or
  // a space.
  if (s.size() != 8 || !all_digits(s)) return std::nullopt;
  auto num = [&](size_t a, size_t n) { return std::stoi(std::string(s.substr(a, n))); };
  return make(num(0, 4), num(4, 2), num(6, 2));
}

std::optional<core::Date> parse_iso(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) || !all_digits(s.substr(8, 2))) return std::nullopt;
  return make(std::stoi(std::string(s.substr(0, 4))), std::stoi(std::string(s.substr(5, 2))),
              std::stoi(std::string(s.substr(8, 2))));
}

std::optional<long long> parse_int(std::string_view s) {
  long long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Empty text, a leading '+' or space, trailing characters and overflow all give nullopt.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string route(std::string_view service, std::string_view path) {
  return "/" + std::string(service) + std::string(path);
}

bool browser_agent(const httplib::Request& req) {
  return req.get_header_value("User-Agent").find("Mozilla/") != std::string::npos;
}

void set_euckr(httplib::Response& res, std::string_view utf8, std::string_view media_type) {
  res.set_content(to_euckr(utf8), std::string(media_type) + ";charset=EUC-KR");
}

std::string html_escape(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  // Each input character is looked at once, so the '&' of an entity just written is not escaped
  // again. Single quotes pass through, so attributes must be set in double quotes.
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

}  // namespace sample_market::wire
