/*
 * Decides which calendar day the program works at. One atomic holds either a day count or the "not
 * pinned" sentinel, and the local clock is read only when no pin is set.
 */
#include "platform/today.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace today {

namespace {
// Days since the epoch; INT64_MIN = not pinned. Atomic: workers read it while a test pins it.
constexpr long long NONE = INT64_MIN;
std::atomic<long long> pinned_day{NONE};
}  // namespace

std::chrono::sys_days local() {
  if (const auto p = pinned()) return *p;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give 2024-03-05.
  return std::chrono::sys_days{std::chrono::year{tm.tm_year + 1900} /
                               std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                               std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

void pin(std::optional<std::chrono::sys_days> day) {
  pinned_day.store(day ? day->time_since_epoch().count() : NONE);
}

std::optional<std::chrono::sys_days> pinned() {
  // A single load serves both the test and the result, so a concurrent unpin cannot turn the
  // sentinel into a date.
  const long long d = pinned_day.load();
  if (d == NONE) return std::nullopt;
  return std::chrono::sys_days{std::chrono::days{d}};
}

}  // namespace today
