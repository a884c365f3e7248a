/*
 * Converts text between UTF-8 and UTF-16 on Windows by calling the system function twice: first
 * for the size, then to fill a string of exactly that size.
 */
#include "platform/wide_text.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>
#include <stdexcept>

namespace wide_text {

namespace {
int checked_size(size_t n) {
  // The Windows calls take int lengths, where a wrapped value could turn negative, and -1 means
  // null-terminated input.
  if (n > static_cast<size_t>(INT_MAX)) throw std::length_error("텍스트가 너무 깁니다.");
  return static_cast<int>(n);
}
}  // namespace

std::wstring from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int in = checked_size(utf8.size());
  // With an explicit length no terminator is expected or counted: "가" is 3 bytes in and n is 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in = checked_size(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace wide_text
#endif
