// US daily bars from the Yahoo chart API (v8). Parallel arrays of timestamps and quotes; a bar's
// date is the exchange's local date of its timestamp; nulls mark gaps.
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "market_data/live_detail.h"
#include "market_data/live_source.h"
#include "market_data/polite.h"
#include "platform/sources.h"

namespace market_data::live {

namespace {

using std::chrono::days;
using std::chrono::sys_seconds;

// n-th (1-based) Sunday of a month, or the last one for n = 0.
std::chrono::sys_days sunday(int y, unsigned m, unsigned n) {
  using namespace std::chrono;
  if (n == 0) return sys_days{year{y} / month{m} / Sunday[last]};
  return sys_days{year{y} / month{m} / Sunday[n]};
}

// UTC offset of New York at instants met in ascending order (US daylight-saving rules since 1987;
// 2007 onwards the second Sunday of March to the first Sunday of November, changes at 02:00
// local), the year's span worked out once per year met.
class NewYorkOffsets {
 public:
  std::chrono::seconds operator()(sys_seconds t) {
    using namespace std::chrono;
    if (t < year_begin_ || t >= year_end_) {
      const year y = year_month_day{floor<days>(t)}.year();
      year_begin_ = sys_seconds{sys_days{y / January / 1}};
      year_end_ = sys_seconds{sys_days{(y + years{1}) / January / 1}};
      const int yi = static_cast<int>(y);
      dst_begin_ = sys_seconds{sunday(yi, yi >= 2007 ? 3 : 4, yi >= 2007 ? 2 : 1)} + hours(7);  // 02:00 EST
      dst_end_ = sys_seconds{sunday(yi, yi >= 2007 ? 11 : 10, yi >= 2007 ? 1 : 0)} + hours(6);  // 02:00 EDT
    }
    return (t >= dst_begin_ && t < dst_end_) ? -hours(4) : -hours(5);
  }

 private:
  sys_seconds year_begin_{sys_seconds::max()}, year_end_{sys_seconds::min()};
  sys_seconds dst_begin_{}, dst_end_{};
};

// std::round without the library call: half away from zero, the sign of zero kept.
[[gnu::always_inline]] inline double round_half_away(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;  // 2^52 and above are whole (NaN and inf too)
  double t = static_cast<double>(static_cast<long long>(x));
  if (std::fabs(x - t) >= 0.5) t += std::copysign(1.0, x);  // x - t is exact here
  return std::copysign(t, x);
}

// Prices rounded to the answer's price hint (the same for every price: one power of ten).
struct Rounding {
  double f = 0;  // 0: no rounding
  explicit Rounding(int decimals) : f(decimals < 0 || decimals > 8 ? 0 : std::pow(10.0, decimals)) {}
  double operator()(double v) const { return f == 0 || std::isnan(v) ? v : round_half_away(v * f) / f; }
};

// The chart answer read in one pass over the text, without a document tree. Every value is
// read, also those not used, so a body is refused exactly when it is not JSON. A key met twice
// keeps its last value, as a tree would.
using simdjson::error_code;
using simdjson::SUCCESS;
namespace od = simdjson::ondemand;

// A text member: absent, a string, or something else (which the error text cannot use).
struct Text {
  enum Kind { Absent, String, Other } kind = Absent;
  std::string value;
};

// One array of the quote: NaN where a cell is not a number (JSON has no NaN of its own).
struct Cells {
  std::vector<double> v;
  double at(size_t i) const { return i < v.size() ? v[i] : core::NaN; }
};

struct ChartAnswer {
  bool error_object = false;  // chart.error is an object
  Text error_code, error_desc;
  bool result = false;  // chart.result is an array with a first element
  bool result_object = false;
  bool has_timestamps = false;  // result.timestamp is an array
  std::vector<std::optional<long long>> timestamps;
  bool has_quote = false;  // result.indicators.quote[0] exists
  Cells open, high, low, close, volume;
  bool has_adj = false;  // result.indicators.adjclose[0].adjclose exists
  Cells adj;
  bool meta_object = false;
  std::optional<long long> price_hint, gmtoffset;
  std::string zone;  // a zone that is not a string counts as none
};

error_code check(od::value v, int depth = 0);

template <class F>
error_code each_field(od::object o, F&& on_field) {
  for (auto f : o) {
    od::field field;
    if (auto e = std::move(f).get(field)) return e;
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    if (auto e = on_field(key, field.value())) return e;
  }
  return SUCCESS;
}

template <class F>
error_code each_element(od::array a, F&& on_element) {
  for (auto el : a) {
    od::value v;
    if (auto e = std::move(el).get(v)) return e;
    if (auto e = on_element(v)) return e;
  }
  return SUCCESS;
}

// An integer too long for 64 bits is JSON too; read as a tree reads it.
bool long_integer(std::string_view t, double* out) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  const size_t sign = t.starts_with('-') ? 1 : 0;
  if (t.size() <= sign + 19 || t[sign] == '0') return false;
  for (size_t i = sign; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  *out = std::strtod(std::string(t).c_str(), nullptr);
  return !std::isinf(*out);
}

// Digits from p on summed into m (wrapping past 19 digits; the caller counts them), eight bytes at
// a time while eight can be read before `limit`.
[[gnu::always_inline]] inline const char* sum_digits(const char* p, const char* end, const char* limit,
                                                     std::uint64_t& m) {
  static constexpr std::uint64_t POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  while (limit - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
    // The high bit of each byte that is no digit; exact up to the first such byte.
    const std::uint64_t other = ((v + 0x4646464646464646) | (v - 0x3030303030303030)) & 0x8080808080808080;
    const int n = std::min(other ? std::countr_zero(other) / 8 : 8, static_cast<int>(end - p));
    if (n == 0) return p;
    // The n digits moved to the top, zeros (leading digits) below, then summed in pairs.
    v = (v - 0x3030303030303030) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
        32;
    m = m * POW10[n] + v;
    p += n;
    if (n < 8) return p;
  }
  for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

// A plain number's digits found and summed 32 bytes at a time: the run of digits at p (the
// whole part) and, after a point, the run after that (the fraction), all of them read as one
// integer. The bytes from `floor` to 48 after p must be readable. False where it cannot tell
// (no digit at p, more than 16 digits in either run, more than 19 in all) or has no vector unit;
// the caller then reads the number digit by digit.
struct PlainNumber {
  int whole = 0, part = 0;  // digits before and after the point
  bool point = false;
  std::uint64_t digits = 0;
};
#if defined(__SSE2__)
[[gnu::always_inline]] inline std::uint32_t digit_mask(__m128i v) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
}

// The number written by the n (1 to 16) digit characters that end text, the first the most
// significant: the bytes before them set to zero (leading digits), then summed in pairs, fours
// and eights.
[[gnu::always_inline]] inline std::uint64_t trailing_number(__m128i text, int n) {
  static constexpr unsigned char LAST[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i d = _mm_and_si128(_mm_sub_epi8(text, _mm_set1_epi8('0')),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(LAST + n)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ten_one = _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(d, zero), ten_one),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), ten_one));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const __m128i eights =
      _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  return std::uint64_t{high} * 100000000 + low;
}
#endif

// The number of the run of n (up to 16) digits at p: at once from the 16 bytes that end with it
// when they lie after `floor`, else digit by digit.
[[gnu::always_inline]] inline std::uint64_t run_number(const char* p, int n, const char* floor) {
#if defined(__SSE2__)
  if (n > 4 && p + n - 16 >= floor)
    return trailing_number(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), n);
#endif
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(p[i] - '0');
  return v;
}

[[gnu::always_inline]] inline bool plain_number(const char* p, const char* floor, PlainNumber* out) {
#if defined(__SSE2__)
  static constexpr std::uint64_t POW10_RUN[] = {1,
                                                10,
                                                100,
                                                1000,
                                                10000,
                                                100000,
                                                1000000,
                                                10000000,
                                                100000000,
                                                1000000000,
                                                10000000000,
                                                100000000000,
                                                1000000000000,
                                                10000000000000,
                                                100000000000000,
                                                1000000000000000,
                                                10000000000000000};
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const std::uint32_t digits = digit_mask(v0) | (digit_mask(v1) << 16);
  const int whole = std::countr_one(digits);
  if (whole == 0 || whole > 16) return false;
  const bool point = p[whole] == '.';
  const int part = point ? std::countr_one(digits >> (whole + 1)) : 0;
  // (A run that reached the window's end would make more than 19 digits.)
  const int n = whole + part;
  if ((point && (part == 0 || part > 16)) || n > 19) return false;
  std::uint64_t m = run_number(p, whole, floor);
  if (point) m = m * POW10_RUN[part] + run_number(p + whole + 1, part, floor);  // wraps only past 19 digits
  *out = {whole, part, point, m};
  return true;
#else
  (void)p;
  (void)floor;
  (void)out;
  return false;
#endif
}

// Plain decimals as the chart writes them ("66.83000183105469", "73461042", "-0.5"), read from p
// with exactly the value the library's own reading gives: the digits summed into an integer, then
// one correctly rounded division by an exact power of ten (53 bits and less) or the library's own
// conversion of digits and power. Returns where the number ends, or nothing for anything else
// (exponents, more than 19 digits, bad text, the rare value that conversion leaves undecided),
// which the library reads and judges. The number must end before `end`; the bytes from `floor`
// to `limit` may be read.
[[gnu::always_inline]] inline const char* decimal_at(const char* p, const char* end, const char* floor,
                                                     const char* limit, double* out) {
  static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = p < end && *p == '-';
  p += negative;
  if (p == end || static_cast<unsigned char>(*p - '0') > 9) return nullptr;
  std::uint64_t m = 0;
  size_t count = 0, decimals = 0;
  PlainNumber n;
  const char* after = nullptr;
  if (limit - p >= 48 && plain_number(p, floor, &n) && (n.whole == 1 || *p != '0') &&
      (after = p + n.whole + (n.point ? 1 + n.part : 0)) <= end) {
    m = n.digits;
    count = static_cast<size_t>(n.whole + n.part);
    decimals = static_cast<size_t>(n.part);
    p = after;
  } else {
    const char* digits = p;
    p = *p == '0' ? p + 1 : sum_digits(p, end, limit, m);  // a leading zero stands alone
    count = static_cast<size_t>(p - digits);
    if (p < end && *p == '.') {
      const char* first = ++p;
      p = sum_digits(p, end, limit, m);
      decimals = static_cast<size_t>(p - first);
      if (decimals == 0) return nullptr;
      count += decimals;
    }
  }
  if (count > 19) return nullptr;
  if (p < end && ((*p | 0x20) == 'e' || static_cast<unsigned char>(*p - '0') <= 9)) return nullptr;
  if (m <= (std::uint64_t{1} << 53)) {
    const double v = static_cast<double>(m) / POW10[decimals];
    *out = negative ? -v : v;
    return p;
  }
  return simdjson::builtin::numberparsing::compute_float_64(-static_cast<int64_t>(decimals), m, negative, *out)
             ? p
             : nullptr;
}

// The same for a whole token (its trailing white space allowed).
[[gnu::always_inline]] inline bool plain_decimal(std::string_view t, const char* limit, double* out) {
  const char* p = t.data();
  const char* end = p + t.size();
  while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  return decimal_at(p, end, p, limit, out) == end;
}

// Whole numbers up to 18 digits, the time stamps' form, read from p; where the number ends, or
// nothing for anything else. The number must end before `end`.
inline const char* integer_at(const char* p, const char* end, const char* floor, const char* limit, long long* out) {
  const bool negative = p < end && *p == '-';
  p += negative;
  PlainNumber num;
  if (limit - p >= 48 && plain_number(p, floor, &num) && !num.point && (num.whole == 1 || *p != '0') &&
      end - p >= num.whole) {
    p += num.whole;
    if (p < end && (*p == 'e' || *p == 'E')) return nullptr;
    *out = negative ? -static_cast<long long>(num.digits) : static_cast<long long>(num.digits);
    return p;
  }
  const char* first = p;
  long long v = 0;
  for (; p < end && p - first < 18; ++p) {
    const unsigned d = static_cast<unsigned char>(*p - '0');
    if (d > 9) break;
    v = v * 10 + d;
  }
  const auto n = p - first;
  if (n == 0 || (*first == '0' && n > 1)) return nullptr;
  if (p < end && (*p == '.' || *p == 'e' || *p == 'E' || static_cast<unsigned char>(*p - '0') <= 9)) return nullptr;
  *out = negative ? -v : v;
  return p;
}

// The same for a whole token (its trailing white space allowed).
bool plain_integer(std::string_view t, long long* out) {
  const char* p = t.data();
  const char* end = p + t.size();
  while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  return integer_at(p, end, p, end, out) == end;
}

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The elements of an array's text ("[...]", white space after it allowed), each read by
// `element` (given where it starts and where the array's inside ends; returns where it ends, or
// nothing) and each JSON null handed to `gap`. False for anything else in the text, which the
// caller then reads the long way: the quote arrays hold only plain numbers and nulls, and this
// reads them without the document walk's cost per element.
template <class Element, class Gap>
bool read_array_text(std::string_view text, Element&& element, Gap&& gap) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (end > p && json_space(end[-1])) --end;
  if (end - p < 2 || *p != '[' || end[-1] != ']') return false;
  ++p;
  --end;
  // White space is rare between the cells; a byte above the space is none.
  auto skip_space = [&p, end] {
    if (static_cast<unsigned char>(*p) <= ' ')
      while (p < end && json_space(*p)) ++p;
  };
  skip_space();
  if (p == end) return true;
  while (true) {
    if (*p == 'n') {
      if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return false;
      p += 4;
      gap();
    } else if (!(p = element(p, end))) {
      return false;
    }
    skip_space();
    if (p == end) return true;
    if (*p != ',') return false;
    ++p;
    skip_space();
    if (p == end) return false;  // a comma before the end
  }
}

// Parsers kept for the next answer, on any thread. Not thread-local ones: those end with their
// thread, and under MinGW's runtime the ends of many pool threads at once are where a screening
// program crashed now and then. One that met a huge answer is not kept, so its memory goes back.
class ParserLease {
 public:
  ParserLease() {
    {
      std::lock_guard lock(spares().mutex);
      if (!spares().parsers.empty()) {
        parser_ = std::move(spares().parsers.back());
        spares().parsers.pop_back();
      }
    }
    if (!parser_) parser_ = std::make_unique<od::parser>();
  }
  ~ParserLease() {
    if (parser_->capacity() > (4u << 20)) return;
    std::lock_guard lock(spares().mutex);
    if (spares().parsers.size() < MAX_SPARES) spares().parsers.push_back(std::move(parser_));
  }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  od::parser& operator*() { return *parser_; }
  od::parser* operator->() { return parser_.get(); }

 private:
  static constexpr size_t MAX_SPARES = 64;
  struct Spares {
    std::mutex mutex;
    std::vector<std::unique_ptr<od::parser>> parsers;
  };
  static Spares& spares() {
    static Spares* s = new Spares();  // never destroyed: workers may parse until the process ends
    return *s;
  }
  std::unique_ptr<od::parser> parser_;
};

// An array's text read again as a document of its own, its elements handed to on_element with
// the end of that document's text (the rare array the text reader leaves).
template <class F>
error_code each_element_of_text(std::string_view text, F&& on_element) {
  std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  ParserLease parser;  // the answer's own parser is in the middle of the rest
  od::document doc;
  if (auto e = parser->iterate(padded.data(), padded.size(), padded.capacity()).get(doc)) return e;
  od::array a;
  if (auto e = doc.get_array().get(a)) return e;
  const char* limit = padded.data() + padded.size();
  if (auto e = each_element(a, [&](od::value el) { return on_element(el, limit); })) return e;
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? SUCCESS : simdjson::TRAILING_CONTENT;
}

error_code number_of(od::value v, double* out) {
  const error_code e = v.get_double().get(*out);
  return e == SUCCESS || long_integer(v.raw_json_token(), out) ? SUCCESS : e;
}

// Nesting a chart answer never reaches; deeper values are checked without recursion.
constexpr int MAX_WALK_DEPTH = 64;

// The text of a deeply nested value, checked by a reader that keeps its own stack.
error_code check_text(simdjson::simdjson_result<std::string_view> raw) {
  std::string_view text;
  if (auto e = std::move(raw).get(text)) return e;
  return nlohmann::json::accept(text) ? SUCCESS : simdjson::TAPE_ERROR;
}

error_code check(od::value v, int depth) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  switch (t) {
    case od::json_type::object: {
      od::object o;
      if (auto e = v.get_object().get(o)) return e;
      if (depth >= MAX_WALK_DEPTH) return check_text(o.raw_json());
      return each_field(o, [depth](std::string_view, od::value fv) { return check(fv, depth + 1); });
    }
    case od::json_type::array: {
      od::array a;
      if (auto e = v.get_array().get(a)) return e;
      if (depth >= MAX_WALK_DEPTH) return check_text(a.raw_json());
      return each_element(a, [depth](od::value el) { return check(el, depth + 1); });
    }
    case od::json_type::number: {
      double d;
      return number_of(v, &d);
    }
    case od::json_type::string: {
      std::string_view sv;
      return v.get_string().get(sv);
    }
    case od::json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    case od::json_type::null: {
      bool n = false;
      if (auto e = v.is_null().get(n)) return e;
      return n ? SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::TAPE_ERROR;
}

// Calls on_object for an object and reads anything else unused; *is_object tells which.
template <class F>
error_code if_object(od::value v, bool* is_object, F&& on_field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (is_object) *is_object = t == od::json_type::object;
  if (t != od::json_type::object) return check(v);
  od::object o;
  if (auto e = v.get_object().get(o)) return e;
  return each_field(o, std::forward<F>(on_field));
}

// Calls on_first for the first element of an array and reads the rest unused.
template <class F>
error_code if_array_first(od::value v, bool* has_first, F&& on_first) {
  *has_first = false;
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::array) return check(v);
  od::array a;
  if (auto e = v.get_array().get(a)) return e;
  return each_element(a, [&](od::value el) -> error_code {
    if (*has_first) return check(el);
    *has_first = true;
    return on_first(el);
  });
}

// A number as the integer of a tree's integer read: integers as they are, a fraction cut
// towards zero; nothing for one out of range.
error_code integer_of(od::value v, bool* is_integer, std::optional<long long>* out) {
  *out = std::nullopt;
  *is_integer = false;
  od::number_type nt{};
  if (v.get_number_type().get(nt) != SUCCESS) nt = od::number_type::floating_point_number;
  if (nt == od::number_type::signed_integer) {
    int64_t i;
    if (auto e = v.get_int64().get(i)) return e;
    *out = i;
    *is_integer = true;
    return SUCCESS;
  }
  uint64_t u;
  if (nt == od::number_type::unsigned_integer && v.get_uint64().get(u) == SUCCESS) {
    *out = static_cast<long long>(u);  // wraps, as a tree's signed read does
    *is_integer = true;
    return SUCCESS;
  }
  double d;  // beyond 64 bits a tree keeps a double too
  if (auto e = number_of(v, &d)) return e;
  if (std::fabs(d) < 9.2e18) *out = static_cast<long long>(d);
  return SUCCESS;
}

bool is_number(od::value v) {
  od::json_type t;
  return v.type().get(t) == SUCCESS && t == od::json_type::number;
}

// limit: the end of the body (digits are read eight bytes at a time before it).
error_code read_cells(od::value v, Cells* out, size_t expect, const char* limit) {
  *out = Cells{};
  out->v.reserve(expect);
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::array) return check(v);
  od::array a;
  if (auto e = v.get_array().get(a)) return e;
  std::string_view text;
  if (auto e = a.raw_json().get(text)) return e;
  if (read_array_text(
          text,
          [out, limit, floor = text.data()](const char* p, const char* end) {
            double d;
            if ((p = decimal_at(p, end, floor, limit, &d))) out->v.push_back(d);
            return p;
          },
          [out] { out->v.push_back(core::NaN); }))
    return SUCCESS;
  out->v.clear();
  return each_element_of_text(text, [out](od::value el, const char* text_end) -> error_code {
    double d;
    if (plain_decimal(el.raw_json_token(), text_end, &d)) {
      out->v.push_back(d);
      return SUCCESS;
    }
    if (!is_number(el)) {
      out->v.push_back(core::NaN);
      return check(el);
    }
    if (auto e = number_of(el, &d)) return e;
    out->v.push_back(d);
    return SUCCESS;
  });
}

error_code read_timestamps(od::value v, ChartAnswer* c, const char* limit) {
  c->timestamps.clear();
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  c->has_timestamps = t == od::json_type::array;
  if (!c->has_timestamps) return check(v);
  od::array a;
  if (auto e = v.get_array().get(a)) return e;
  std::string_view text;
  if (auto e = a.raw_json().get(text)) return e;
  if (read_array_text(
          text,
          [c, limit, floor = text.data()](const char* p, const char* end) {
            long long stamp = 0;
            if ((p = integer_at(p, end, floor, limit, &stamp))) c->timestamps.emplace_back(stamp);
            return p;
          },
          [c] { c->timestamps.emplace_back(); }))
    return SUCCESS;
  c->timestamps.clear();
  return each_element_of_text(text, [c](od::value el, const char*) -> error_code {
    long long stamp = 0;
    if (plain_integer(el.raw_json_token(), &stamp)) {
      c->timestamps.emplace_back(stamp);
      return SUCCESS;
    }
    if (!is_number(el)) {
      c->timestamps.emplace_back();
      return check(el);
    }
    bool integer;
    std::optional<long long> ts;
    if (auto e = integer_of(el, &integer, &ts)) return e;
    c->timestamps.push_back(ts);
    return SUCCESS;
  });
}

error_code read_text(od::value v, Text* out) {
  *out = Text{};
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::string) {
    out->kind = Text::Other;
    return check(v);
  }
  std::string_view sv;
  if (auto e = v.get_string().get(sv)) return e;
  out->kind = Text::String;
  out->value = sv;
  return SUCCESS;
}

error_code read_integer_member(od::value v, std::optional<long long>* out) {
  *out = std::nullopt;
  if (!is_number(v)) return check(v);
  bool integer;
  std::optional<long long> i;
  if (auto e = integer_of(v, &integer, &i)) return e;
  if (integer) *out = i;
  return SUCCESS;
}

error_code read_quote(od::value v, ChartAnswer* c, const char* limit) {
  c->open = c->high = c->low = c->close = c->volume = Cells{};
  return if_object(v, nullptr, [c, limit](std::string_view k, od::value fv) -> error_code {
    if (k == "open") return read_cells(fv, &c->open, c->timestamps.size(), limit);
    if (k == "high") return read_cells(fv, &c->high, c->timestamps.size(), limit);
    if (k == "low") return read_cells(fv, &c->low, c->timestamps.size(), limit);
    if (k == "close") return read_cells(fv, &c->close, c->timestamps.size(), limit);
    if (k == "volume") return read_cells(fv, &c->volume, c->timestamps.size(), limit);
    return check(fv);
  });
}

error_code read_indicators(od::value v, ChartAnswer* c, const char* limit) {
  c->has_quote = c->has_adj = false;
  c->open = c->high = c->low = c->close = c->volume = c->adj = Cells{};
  return if_object(v, nullptr, [c, limit](std::string_view k, od::value fv) -> error_code {
    if (k == "quote") {
      c->open = c->high = c->low = c->close = c->volume = Cells{};
      return if_array_first(fv, &c->has_quote, [c, limit](od::value q) { return read_quote(q, c, limit); });
    }
    if (k == "adjclose") {
      c->has_adj = false;
      c->adj = Cells{};
      bool first = false;
      return if_array_first(fv, &first, [c, limit](od::value a0) {
        return if_object(a0, nullptr, [c, limit](std::string_view k2, od::value av) -> error_code {
          if (k2 != "adjclose") return check(av);
          c->has_adj = true;
          return read_cells(av, &c->adj, c->timestamps.size(), limit);
        });
      });
    }
    return check(fv);
  });
}

error_code read_meta(od::value v, ChartAnswer* c) {
  c->price_hint = c->gmtoffset = std::nullopt;
  c->zone.clear();
  return if_object(v, &c->meta_object, [c](std::string_view k, od::value fv) -> error_code {
    if (k == "priceHint") return read_integer_member(fv, &c->price_hint);
    if (k == "gmtoffset") return read_integer_member(fv, &c->gmtoffset);
    if (k == "exchangeTimezoneName") {
      Text zone;
      if (auto e = read_text(fv, &zone)) return e;
      c->zone = zone.kind == Text::String ? zone.value : "";
      return SUCCESS;
    }
    return check(fv);
  });
}

error_code read_result(od::value v, ChartAnswer* c, const char* limit) {
  return if_object(v, &c->result_object, [c, limit](std::string_view k, od::value fv) -> error_code {
    if (k == "timestamp") return read_timestamps(fv, c, limit);
    if (k == "indicators") return read_indicators(fv, c, limit);
    if (k == "meta") return read_meta(fv, c);
    return check(fv);
  });
}

error_code read_chart(od::value v, ChartAnswer* c, const char* limit) {
  *c = ChartAnswer{};
  return if_object(v, nullptr, [c, limit](std::string_view k, od::value fv) -> error_code {
    if (k == "error") {
      c->error_object = false;
      c->error_code = c->error_desc = Text{};
      return if_object(fv, &c->error_object, [c](std::string_view k2, od::value ev) -> error_code {
        if (k2 == "code") return read_text(ev, &c->error_code);
        if (k2 == "description") return read_text(ev, &c->error_desc);
        return check(ev);
      });
    }
    if (k == "result") {
      const ChartAnswer keep = *c;  // the error member stays
      *c = ChartAnswer{};
      c->error_object = keep.error_object;
      c->error_code = keep.error_code;
      c->error_desc = keep.error_desc;
      return if_array_first(fv, &c->result, [c, limit](od::value r0) { return read_result(r0, c, limit); });
    }
    return check(fv);
  });
}

// Nothing when the body is not JSON.
std::optional<ChartAnswer> read_answer(std::string& body) {
  // A byte-order mark may lead, as JSON readers allow.
  const size_t skip = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // A body that cannot start a JSON value is refused before the parser sizes itself to it.
  const size_t first = body.find_first_not_of(" \t\r\n", skip);
  if (first == std::string::npos || std::string_view("{[\"-0123456789tfn").find(body[first]) == std::string_view::npos)
    return std::nullopt;
  static_assert(http::BODY_SLACK >= simdjson::SIMDJSON_PADDING);
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);  // a body the HTTP layer handed over has room already
  ParserLease parser;
  ChartAnswer c;
  error_code status = [&]() -> error_code {
    od::document doc;
    if (auto e = parser->iterate(body.data() + skip, body.size() - skip, body.capacity() - skip).get(doc)) return e;
    od::json_type t;
    if (auto e = doc.type().get(t)) return e;
    if (t == od::json_type::object) {
      od::object o;
      if (auto e = doc.get_object().get(o)) return e;
      if (auto e = each_field(o, [&c, &body](std::string_view k, od::value fv) -> error_code {
            if (k == "chart") return read_chart(fv, &c, body.data() + body.size());
            return check(fv);
          }))
        return e;
    } else if (t == od::json_type::array) {
      od::array a;
      if (auto e = doc.get_array().get(a)) return e;
      if (auto e = each_element(a, [](od::value el) { return check(el); })) return e;
    } else {
      // A lone scalar is JSON too, just not a chart answer.
      double d;
      bool b;
      std::string_view sv;
      error_code e = SUCCESS;
      std::string_view token;
      if (t == od::json_type::number && (e = doc.get_double().get(d)) != SUCCESS &&
          doc.raw_json_token().get(token) == SUCCESS && long_integer(token, &d))
        e = doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? SUCCESS : e;
      if (t == od::json_type::string) e = doc.get_string().get(sv);
      if (t == od::json_type::boolean) e = doc.get_bool().get(b);
      if (t == od::json_type::null) e = doc.is_null().get(b) == SUCCESS && b ? SUCCESS : simdjson::N_ATOM_ERROR;
      if (e) return e;
    }
    // Read to the end: anything after the value is not JSON.
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? SUCCESS : simdjson::TRAILING_CONTENT;
  }();
  if (status != SUCCESS) return std::nullopt;
  return c;
}

// A notice a throttled or down service sends in place of the answer, looked for in the whole
// body (by its first letter, which a chart answer seldom holds).
constexpr std::string_view TOO_MANY = "Too Many Requests", RIGHT_BACK = "Will be right back";

std::string describe_error(const ChartAnswer& c) {
  if (!c.error_object) return "";
  if (c.error_code.kind == Text::Other || c.error_desc.kind == Text::Other) return "";
  return c.error_code.value.empty() ? c.error_desc.value : c.error_code.value + " - " + c.error_desc.value;
}

}  // namespace

Bars yahoo_daily(http::Session& s, const std::string& raw_ticker, core::Date start, core::Date end) {
  const std::string ticker = us_ticker(raw_ticker);
  const std::string what = "미국 시세(" + ticker + ")를 가져오지 못했습니다";
  if (ticker.empty()) fail(what, "종목 코드가 비어 있습니다");
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}, {"Accept", "application/json,text/plain,*/*"}};
  auto period1 = std::chrono::sys_seconds{start}.time_since_epoch().count();
  // period2 is exclusive: the day after `end`, so the end date's bar is included.
  auto period2 = std::chrono::sys_seconds{end + days{1}}.time_since_epoch().count();
  o.query = {{"period1", std::to_string(period1)},
             {"period2", std::to_string(period2)},
             {"interval", "1d"},
             {"events", "div,splits"},
             {"includeAdjustedClose", "true"}};
  http::Response r;
  try {
    r = polite_get(s, "yahoo_chart", sources::url("yahoo_chart", "/v8/finance/chart/" + http::escape(ticker)), o);
  } catch (const http::Error& e) {
    fail(what, e.what());
  }
  return yahoo_chart_bars(r, ticker, start, end);
}

Bars yahoo_chart_bars(http::Response& r, const std::string& ticker, core::Date start, core::Date end) {
  const std::string what = "미국 시세(" + ticker + ")를 가져오지 못했습니다";
  if (r.status == 429 || std::string_view(r.body).find(TOO_MANY) != std::string_view::npos)
    fail(what, "Yahoo Finance가 요청이 너무 많다며 요청을 제한했습니다 (HTTP " + std::to_string(r.status) +
                   "). 잠시 후 다시 시도하세요");
  if (looks_like_html(r.body) || std::string_view(r.body).find(RIGHT_BACK) != std::string_view::npos)
    fail(what, "시세 데이터 대신 HTML 페이지가 왔습니다 (HTTP " + std::to_string(r.status) + ")");
  const std::optional<ChartAnswer> j = read_answer(r.body);
  if (!j) {
    if (!r.ok()) {
      try {
        r.raise_for_status();
      } catch (const http::Error& e) {
        fail(what, e.what());
      }
    }
    fail(what, "시세 응답이 올바른 JSON이 아닙니다 (잘렸거나 형식이 다름)");
  }
  // Unknown or delisted symbol (404 "No data found") and a range without bars (400 "Data doesn't
  // exist") both mean: nothing for this code.
  if ((r.status == 404 || r.status == 400) && j->error_object) return {};
  if (!r.ok()) {
    std::string desc = describe_error(*j);
    try {
      r.raise_for_status();
    } catch (const http::Error& e) {
      fail(what, std::string(e.what()) + (desc.empty() ? "" : " (" + desc + ")"));
    }
  }
  if (!j->result) {
    std::string desc = describe_error(*j);
    if (desc.find("No data found") != std::string::npos) return {};
    fail(what, desc.empty() ? "시세 응답에 chart.result가 없습니다" : desc);
  }
  if (!j->result_object || !j->has_timestamps) return {};  // no bars in range
  if (!j->has_quote) fail(what, "시세 응답에 indicators.quote가 없습니다");
  const Rounding rounded(j->meta_object && j->price_hint ? static_cast<int>(*j->price_hint) : 2);
  const std::string& zone = j->zone;
  const long gmtoffset = j->meta_object && j->gmtoffset ? static_cast<long>(*j->gmtoffset) : 0;

  NewYorkOffsets new_york;
  const bool in_new_york = zone.empty() || zone == "America/New_York";
  const bool adj = j->has_adj;
  // The local date of bar i; nothing for a bar without a time stamp or close (a gap), or outside
  // the range (the API may append the latest price past period2).
  auto date_of = [&](size_t i) -> std::optional<core::Date> {
    // Beyond a million years either way no date of a chart can be meant.
    const auto& stamp = j->timestamps[i];
    if (!stamp || *stamp > 31'556'952'000'000LL || *stamp < -31'556'952'000'000LL) return std::nullopt;
    if (std::isnan(j->close.at(i))) return std::nullopt;
    sys_seconds t{std::chrono::seconds{*stamp}};
    const std::chrono::seconds off = in_new_york ? new_york(t) : std::chrono::seconds{gmtoffset};
    const core::Date d = std::chrono::floor<days>(t + off);
    if (d < start || d > end) return std::nullopt;
    return d;
  };
  using Values = std::array<double, 6>;
  auto values_of = [&](size_t i) {
    return Values{rounded(j->open.at(i)),  rounded(j->high.at(i)), rounded(j->low.at(i)),
                  rounded(j->close.at(i)), j->volume.at(i),        adj ? j->adj.at(i) : core::NaN};
  };
  // Oldest first; a later bar of the same local date (the live bar) wins. The chart's stamps
  // ascend, so the bars go straight into their columns; stamps out of order are sorted first.
  const size_t n = j->timestamps.size();
  std::vector<core::Date> dates;
  std::vector<std::vector<double>> cols(adj ? 6 : 5);
  dates.reserve(n);
  for (auto& col : cols) col.reserve(n);
  auto put = [&](core::Date d, const Values& v) {
    const bool again = !dates.empty() && dates.back() == d;
    if (!again) dates.push_back(d);
    for (size_t k = 0; k < cols.size(); ++k) {
      if (again)
        cols[k].back() = v[k];
      else
        cols[k].push_back(v[k]);
    }
  };
  bool ordered = true;
  for (size_t i = 0; i < n; ++i) {
    const auto d = date_of(i);
    if (!d) continue;
    if (!dates.empty() && *d < dates.back()) {
      ordered = false;
      break;
    }
    put(*d, values_of(i));
  }
  if (!ordered) {
    struct Row {
      core::Date d;
      Values v;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < n; ++i)
      if (const auto d = date_of(i)) rows.push_back(Row{*d, values_of(i)});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.d < b.d; });
    dates.clear();
    for (auto& col : cols) col.clear();
    for (const Row& row : rows) put(row.d, row.v);
  }
  return make_bars(std::move(dates), std::move(cols), {"Open", "High", "Low", "Close", "Volume", "Adj Close"});
}

}  // namespace market_data::live
