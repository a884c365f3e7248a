#pragma once
// The local calendar time of a moment, thread-safe on every platform.
#include <ctime>

namespace platform_time {

inline std::tm local(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace platform_time
