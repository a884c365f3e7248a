/*
 * Finds today's date and maps a date to the last day of its weekly or monthly bin.
 */
#include "model/calendar.h"

#include "platform/today.h"

namespace core {

Date today_local() {
  return today::local();
}

Date bin_key_week(Date d) {
  const unsigned wd = std::chrono::weekday{d}.c_encoding();  // 0 = Sunday .. 5 = Friday, 6 = Saturday
  // Days ahead to Friday: Saturday gives 12 - 6 = 6, Friday 7 % 7 = 0. The 7 keeps the unsigned
  // difference from wrapping.
  return d + std::chrono::days((5 + 7 - wd) % 7);
}

Date bin_key_month(Date d) {
  const std::chrono::year_month_day ymd{d};
  return std::chrono::sys_days{std::chrono::year_month_day_last{ymd.year(), std::chrono::month_day_last{ymd.month()}}};
}

}  // namespace core
