/*
 * Walks the tables of position and signal codes and checks that each code survives the trip to
 * text and back, that near misses are refused, and which signals count as buying.
 */
#include "model/codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Codes, EachCodeReadsBackFromItsTextAndNoOtherTextReads) {
  std::set<std::string_view> texts;
  for (const auto& row : core::POSITION_CODES) {
    EXPECT_EQ(core::position_code(core::to_text(row.code)), row.code) << row.text;
    EXPECT_EQ(row.text.substr(0, 2), "P-");
    texts.insert(row.text);
  }
  for (const auto& row : core::SIGNAL_CODES) {
    EXPECT_EQ(core::signal_code(core::to_text(row.code)), row.code) << row.text;
    EXPECT_EQ(row.text.substr(0, 2), "S-");
    EXPECT_FALSE(row.desc.empty()) << row.text;
    texts.insert(row.text);
  }
  // The set drops duplicates, so the sizes agree only if no text occurs twice, within one table or
  // across both.
  EXPECT_EQ(texts.size(), core::POSITION_CODES.size() + core::SIGNAL_CODES.size());
  // Matching is exact: a trailing space, a lower-case prefix or a bare prefix is enough to be
  // refused.
  for (std::string_view other : {"", "P-", "S-", "S-돌파 ", "p-지지", "매수검토"}) {
    EXPECT_FALSE(core::position_code(other)) << other;
    EXPECT_FALSE(core::signal_code(other)) << other;
  }
}

TEST(Codes, OnlyBreakoutAndReboundAreBuySignals) {
  for (const auto& row : core::SIGNAL_CODES)
    EXPECT_EQ(core::is_buy_signal(row.code), row.text == "S-돌파" || row.text == "S-반등") << row.text;
  EXPECT_FALSE(core::is_buy_signal(std::nullopt));
}

}  // namespace
