#pragma once
// UTF-8 text helpers: validity, Unicode lower-casing, length in code points, trimming of
// Unicode white space and ordering by code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8text {

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid(std::string_view s);

// The Unicode simple lower-case mapping of every code point (Hangul and digits are unchanged).
// Bytes that are not valid UTF-8 pass through unchanged.
std::string to_lower(std::string_view s);

// Number of code points; each invalid byte counts as one.
size_t length(std::string_view s);

// True for the code points a text is trimmed of: ASCII white space and control separators
// (U+0009..U+000D, U+001C..U+001F), U+0085, and the Unicode space and line/paragraph separators
// (U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_space(char32_t c);

// s without white space at either end.
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);

// Orders two texts by their code points (negative, 0, positive). For valid UTF-8 this equals
// byte order; an invalid byte sorts after every code point.
int compare(std::string_view a, std::string_view b);
inline bool less(std::string_view a, std::string_view b) {
  return compare(a, b) < 0;
}

// One code point as UTF-8.
std::string encode(char32_t c);

}  // namespace utf8text
