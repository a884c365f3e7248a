#include "platform/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace numfmt {

std::string group_thousands(std::string_view number) {
  size_t start = (!number.empty() && (number[0] == '-' || number[0] == '+')) ? 1 : 0;
  size_t end = number.find('.');
  if (end == std::string_view::npos) end = number.size();
  std::string out(number.substr(0, start));
  size_t digits = end - start;
  for (size_t i = 0; i < digits; ++i) {
    out += number[start + i];
    // Counts the integer digits still to come, so groups line up from the right: "1234567" gets
    // commas with 6 and 3 left, giving "1,234,567".
    size_t left = digits - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out.append(number.substr(end));
  return out;
}

std::string format(double v, std::string_view spec) {
  bool plus = false, comma = false;
  int decimals = -1;
  char type = 'f';
  size_t i = 0;
  // The flags are taken in a fixed order. "+,.1f" parses, while ",+.1f" throws because '+' lands
  // in the type position.
  if (i < spec.size() && spec[i] == '+') plus = true, ++i;
  if (i < spec.size() && spec[i] == ',') comma = true, ++i;
  if (i < spec.size() && spec[i] == '.') {
    ++i;
    int n = 0;
    size_t s = i;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') n = n * 10 + (spec[i++] - '0');
    if (i == s) throw std::invalid_argument("bad format spec: " + std::string(spec));
    decimals = n;
  }
  // The type may be missing: ".2" acts as ".2f", and an empty spec gives six decimals.
  if (i < spec.size()) type = spec[i++];
  if (i != spec.size() || (type != 'f' && type != '%' && type != 'd'))
    throw std::invalid_argument("bad format spec: " + std::string(spec));
  if (decimals < 0) decimals = (type == 'd') ? 0 : 6;
  if (type == 'd') decimals = 0;

  // Returns before the suffix step, so NaN under ".0%" prints "nan" without a percent sign.
  if (std::isnan(v)) return plus ? "+nan" : "nan";
  if (std::isinf(v)) return v > 0 ? (plus ? "+inf" : "inf") : "-inf";

  double x = (type == '%') ? v * 100.0 : v;
  char buf[512];
  std::snprintf(buf, sizeof buf, plus ? "%+.*f" : "%.*f", decimals, x);
  std::string out = comma ? group_thousands(buf) : std::string(buf);
  if (type == '%') out += '%';
  return out;
}

std::string plain(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out the way the notation's source writes floats:
  // positional for exponents -4..15, scientific otherwise.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  if (exp < -4 || exp >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
  } else if (exp < 0) {
    // 0.00123 has digits "123" and exponent -3, so two zeros go in after the point.
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    size_t int_len = static_cast<size_t>(exp) + 1;
    // 71500 has digits "715" and exponent 4: five integer places, so two zeros are added, then
    // ".0".
    if (digits.size() <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return neg ? "-" + out : out;
}

std::string _fmt_won(double v) {
  if (std::isnan(v)) return "-";
  if (std::fabs(v) >= 10000) return format(v / 10000, ",.1f") + "조원";
  return format(v, ",.0f") + "억원";
}

std::string _fmt_usd(double v) {
  if (std::isnan(v)) return "-";
  if (std::fabs(v) >= 1e9) return "$" + format(v / 1e9, ",.2f") + "B";
  return "$" + format(v, ",.0f");
}

}  // namespace numfmt
