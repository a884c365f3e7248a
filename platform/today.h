#pragma once
// The calendar date the program works at: the local date, or the day a demo run pinned so that
// the client asks for the same days the sample market's world ends at.
#include <chrono>
#include <optional>

namespace today {

// The pinned day when one is set, else the local calendar date.
std::chrono::sys_days local();

// Pins the day for the whole process (nullopt goes back to the local date).
void pin(std::optional<std::chrono::sys_days> day);
std::optional<std::chrono::sys_days> pinned();

}  // namespace today
