/*
 * Walks UTF-8 text one code point at a time and builds validity, length, lower-casing, trimming
 * and comparison on that walk. They share the decoder next(), which moves forward by at least one
 * byte per call, so the loops end even on broken input. An ill-formed byte comes back as a marker,
 * and each function decides what it means there.
 */
#include "platform/utf8text.h"

#include <utf8proc.h>

namespace utf8text {

namespace {

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at s[i] and advances i; an ill-formed sequence gives kInvalid and
// advances by one byte.
char32_t next(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    ++i;
    return kInvalid;
  }
  // i + n is the index of the last byte needed, so reaching s.size() means the sequence is cut
  // off.
  if (i + n >= s.size()) {
    ++i;
    return kInvalid;
  }
  for (size_t k = 1; k <= n; ++k) {
    const unsigned char t = b(i + k);
    const unsigned char tlo = k == 1 ? lo : 0x80, thi = k == 1 ? hi : 0xBF;
    if (t < tlo || t > thi) {
      // Skips only the lead byte, so a valid character right after a broken one is still found.
      ++i;
      return kInvalid;
    }
    // Each further byte adds six bits: EA B0 80 starts as 0xA, becomes 0x2B0, then 0xAC00 (가).
    cp = (cp << 6) | (t & 0x3F);
  }
  i += n + 1;
  return cp;
}

}  // namespace

bool is_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (next(s, i) == kInvalid) return false;
  return true;
}

std::string encode(char32_t c) {
  utf8proc_uint8_t buf[4];
  // Returns 0 for values above U+10FFFF, which gives an empty string.
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t c = next(s, i);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
    } else if (c == kInvalid) {
      out.push_back(s[start]);
    } else {
      const char32_t l = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
      // An unchanged character is copied from the source bytes; a mapped one is encoded anew and
      // may differ in byte length.
      if (l == c)
        out.append(s.substr(start, i - start));
      else
        out += encode(l);
    }
  }
  return out;
}

size_t length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

bool is_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result points into s, so the text behind s must outlive it. Invalid bytes don't count as
// white space and are kept.
std::string_view trim_view(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t i = begin;
    if (!is_space(next(s, i))) break;
    begin = i;
  }
  size_t end = begin;  // one past the last code point that is not white space
  // Scans forward, since next() can't step backwards; inner spaces stay because end moves past
  // them at the next visible character.
  for (size_t i = begin; i < s.size();)
    if (!is_space(next(s, i))) end = i;
  return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) {
  return std::string(trim_view(s));
}

int compare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // An invalid byte orders by its value above the whole code space.
  const auto value = [](std::string_view s, size_t& k) -> char32_t {
    const size_t start = k;
    const char32_t c = next(s, k);
    // Byte 0xFF becomes 0x1100FF, above every code point, yet invalid bytes still differ from one
    // another.
    return c == kInvalid ? 0x110000 + static_cast<unsigned char>(s[start]) : c;
  };
  while (i < a.size() && j < b.size()) {
    const char32_t x = value(a, i), y = value(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is a prefix of the other here, and the longer sorts later.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace utf8text
