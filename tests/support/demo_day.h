#pragma once
// The day the tests' in-process demo market ends at (and the tests' today): the sample
// market's world is built around its day, so a test that reads its stories names one.
#include <chrono>
#include <string>

#include "sample_market/demo.h"

namespace testsupport {

inline constexpr std::chrono::sys_days DEMO_DAY{std::chrono::year{2027} / 1 / 4};
inline constexpr const char* DEMO_DAY_ISO = "2027-01-04";

// start_demo on DEMO_DAY. The market lives for the process but its settings go back when a test
// ends, so every call points the addresses and the day at it again, and the reader when none is
// set (a test's own reader stays).
std::string start_pinned_demo();

}  // namespace testsupport
