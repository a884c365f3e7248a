#include "model/calendar.h"

#include <ctime>

namespace core {

Date today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  return make_date(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

Date bin_key_week(Date d) {
  const unsigned wd = std::chrono::weekday{d}.c_encoding();  // 0 = Sunday .. 5 = Friday, 6 = Saturday
  return d + std::chrono::days((5 + 7 - wd) % 7);
}

Date bin_key_month(Date d) {
  const std::chrono::year_month_day ymd{d};
  return std::chrono::sys_days{std::chrono::year_month_day_last{ymd.year(), std::chrono::month_day_last{ymd.month()}}};
}

}  // namespace core
