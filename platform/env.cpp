#include "platform/env.h"

#include <cstdlib>

#ifdef _WIN32
#include "platform/wide_text.h"
#endif

namespace env {

#ifdef _WIN32

std::optional<std::string> get(const char* name) {
  const wchar_t* v = _wgetenv(wide_text::from_utf8(name).c_str());
  if (v == nullptr) return std::nullopt;
  return wide_text::to_utf8(v);
}

void set(const char* name, const std::optional<std::string>& value) {
  // An empty value removes the variable in the C runtime; Windows has no set-but-empty either.
  _wputenv_s(wide_text::from_utf8(name).c_str(), value ? wide_text::from_utf8(*value).c_str() : L"");
}

#else

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void set(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

#endif

}  // namespace env
