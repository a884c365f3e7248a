#pragma once
// UTF-8 <-> UTF-16 for the Windows wide-character calls (paths, environment, command lines).
// Every narrow text of the program is UTF-8, whatever the system's code page.
#ifdef _WIN32
#include <string>
#include <string_view>

namespace wide_text {

// Invalid UTF-8 becomes U+FFFD.
std::wstring from_utf8(std::string_view utf8);
// A lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

}  // namespace wide_text
#endif
