#include "ui_common/app_config.h"

#include <cmath>

namespace ui {

const char* verdict_color(core::VerdictAction action) {
  for (const auto& [a, colour] : VERDICT_COLORS)
    if (a == action) return colour;
  return MUTED;
}

const char* change_color(double change) {
  if (!(change > 0) && !(change < 0)) return nullptr;  // zero and NaN alike
  return change > 0 ? PRICE_UP_COLOR : PRICE_DOWN_COLOR;
}

std::string _fmt_duration(double seconds) {
  // Elapsed times only; a clock step backwards must not print a negative minute count.
  const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  const long long m = total / 60, s = total % 60;
  if (m != 0) return std::to_string(m) + "분 " + std::to_string(s) + "초";
  return std::to_string(s) + "초";
}

}  // namespace ui
