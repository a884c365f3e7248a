/*
 * Pins the duration text and the verdict palette that the screens share, comparing exact strings.
 */
#include "ui_common/app_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(AppConfig, FormatsDurationsInMinutesAndSeconds) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {{0, "0초"},         {59.9, "59초"}, {60, "1분 0초"}, {61.5, "1분 1초"},
               {3725, "62분 5초"}, {-3, "0초"},    {NAN, "0초"}};
  // 59.9 stays below a minute because the fraction is cut, not rounded; NAN and -3 both read as
  // zero.
  for (const auto& c : cases) EXPECT_EQ(ui::_fmt_duration(c.seconds), c.want) << c.seconds;
}

TEST(AppConfig, VerdictColoursInTheirOrder) {
  std::string order;
  // Joining the rows into one string makes a moved, added or dropped row fail, not just a changed
  // colour.
  for (const auto& [label, colour] : ui::VERDICT_COLORS)
    order += std::string(core::to_text(label)) + "=" + colour + ";";
  EXPECT_EQ(order,
            "매수검토=#2f7d3c;매수검토(주의)=#e67e22;비중축소검토=#c0392b;보유유지=#b8860b;진입보류=#b8860b;"
            "판정불가=#888888;");
  for (const auto& row : core::VERDICT_ACTIONS) EXPECT_NE(ui::verdict_color(row.action), nullptr) << row.text;
  EXPECT_STREQ(ui::verdict_color(core::VerdictAction::Wait), ui::HOLD_COLOR);
  EXPECT_STREQ(ui::APP_VERSION, "2.0.4");
}

}  // namespace
