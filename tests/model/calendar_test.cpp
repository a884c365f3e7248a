/*
 * Checks the two functions that map a date to its bin: a week is keyed by its Friday, with
 * Saturday already opening the next one, and a month by its last calendar day.
 */
#include "model/calendar.h"

#include <gtest/gtest.h>

using core::make_date;

namespace {

TEST(Calendar, BinKeys) {
  // 2024-09-13 is a Friday.
  EXPECT_EQ(core::bin_key_week(make_date(2024, 9, 7)), make_date(2024, 9, 13));   // Saturday
  EXPECT_EQ(core::bin_key_week(make_date(2024, 9, 8)), make_date(2024, 9, 13));   // Sunday
  EXPECT_EQ(core::bin_key_week(make_date(2024, 9, 13)), make_date(2024, 9, 13));  // Friday
  EXPECT_EQ(core::bin_key_week(make_date(2024, 9, 14)), make_date(2024, 9, 20));  // next Saturday
  // 2024 is a leap year, so February ends on the 29th; in 2023 it ends on the 28th.
  EXPECT_EQ(core::bin_key_month(make_date(2024, 2, 3)), make_date(2024, 2, 29));
  EXPECT_EQ(core::bin_key_month(make_date(2023, 2, 1)), make_date(2023, 2, 28));
  EXPECT_EQ(core::bin_key_month(make_date(2024, 12, 31)), make_date(2024, 12, 31));
}

}  // namespace
