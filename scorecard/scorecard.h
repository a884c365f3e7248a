#pragma once
// The 100-point investment scorecard: five price-action items (60 points) that need only bars
// and the position code, three snapshot items (40 points), the grade, and the blend of a buy
// signal's verdict score with the scorecard.
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/stages.h"
#include "model/fundamentals.h"
#include "model/investor_flow_table.h"
#include "model/price_table.h"

namespace dodam {

// The scorecard's share of the blend; the verdict score weighs the rest.
inline constexpr double DODAM_BLEND_WEIGHT = 0.35;

// Item keys as they appear in the result maps.
inline constexpr std::string_view KEY_MONTHLY = "월봉추세";
inline constexpr std::string_view KEY_WEEKLY = "주봉추세";
inline constexpr std::string_view KEY_ENTRY = "일봉진입위치";
inline constexpr std::string_view KEY_VOLUME = "거래량";
inline constexpr std::string_view KEY_RISK_REWARD = "손익비";
inline constexpr std::string_view KEY_RAW60 = "raw60";
inline constexpr std::string_view KEY_SCORE100 = "점수100";
inline constexpr std::string_view KEY_FUNDAMENTALS = "기업가치실적";
inline constexpr std::string_view KEY_INDUSTRY = "산업성장성";
inline constexpr std::string_view KEY_FLOW = "외국인기관수급";
inline constexpr std::string_view KEY_TOTAL100 = "총점100";
inline constexpr std::string_view KEY_GRADE = "등급";

// One item: its points and a one-line Korean explanation.
struct ItemScore {
  double points = 0;
  std::string text;
  bool operator==(const ItemScore&) const = default;
};

// Result of price_action_score, in the order of its map: the five items, "raw60" (their sum
// rounded to one decimal) and "점수100" (the sum scaled to 100, rounded to one decimal).
struct PriceActionScore {
  ItemScore monthly_trend, weekly_trend, entry_position, volume, risk_reward;
  double raw60 = 0;
  double score100 = 0;
  // The five items with their keys, in map order.
  std::vector<std::pair<std::string_view, const ItemScore*>> items() const;
};

// Result of full_score, in the order of its map: the five price-action items, "raw60", the three
// snapshot items, "총점100" and "등급". It holds no "점수100".
struct FullScore {
  ItemScore monthly_trend, weekly_trend, entry_position, volume, risk_reward;
  double raw60 = 0;
  ItemScore fundamentals, industry_growth, foreign_flow;
  double total100 = 0;
  std::string grade;
  // The eight items with their keys, in map order ("raw60" sits after the fifth).
  std::vector<std::pair<std::string_view, const ItemScore*>> items() const;
};

// Support and resistance for the scorecard and the blend, from the levels of classify_stage3:
// the daily level when present and not zero, else the weekly one, else absent.
struct ScorecardLevels {
  std::optional<double> support, resistance;
};
ScorecardLevels scorecard_levels(const core::PositionLevels& levels);

// Absent tables are passed as empty ones: every item treats both alike (too few bars).

ItemScore score_monthly_trend(const core::PriceTable& monthly);
// Stage 0 to 4 of the 30-week average with its text.
std::pair<int, std::string> weinstein_stage(const core::PriceTable& weekly);
ItemScore score_weekly_trend(const core::PriceTable& weekly);
ItemScore score_entry_position(std::string_view p_code);
ItemScore score_volume(const core::PriceTable& daily);
// Reward over risk from the last close, with a 7% stop and a 20% target standing in for a
// missing or unusable level; +infinity when the risk is not positive (or there is no bar).
double risk_reward_ratio(const core::PriceTable& daily, std::optional<double> support,
                         std::optional<double> resistance);
ItemScore score_risk_reward(const core::PriceTable& daily, std::optional<double> support,
                            std::optional<double> resistance);
PriceActionScore price_action_score(const core::PriceTable& daily, const core::PriceTable& weekly,
                                    const core::PriceTable& monthly, std::string_view p_code,
                                    std::optional<double> support, std::optional<double> resistance);
// "A" .. "D" of an unrounded score out of 100.
std::string grade_of(double score100);

// nullptr is an absent record or table; an empty one counts the same.
ItemScore score_fundamentals(const core::Fundamentals* fundamentals);
// Themes under which the stock is filed; none (or an empty list) is neutral.
ItemScore score_industry_growth(const std::vector<std::string>& themes);
ItemScore score_foreign_flow(const core::InvestorFlowTable* flow);

FullScore full_score(const core::PriceTable& daily, const core::PriceTable& weekly, const core::PriceTable& monthly,
                     std::string_view p_code, std::optional<double> support, std::optional<double> resistance,
                     const core::Fundamentals* fundamentals = nullptr, const std::vector<std::string>& themes = {},
                     const core::InvestorFlowTable* flow = nullptr);

double blended_score(double verdict_score, double scorecard_score, double weight = DODAM_BLEND_WEIGHT);
// (label, blended score), unrounded. A given ratio below 1.5 caps the blend at 59.
std::pair<std::string, double> blended_action(double verdict_score, double scorecard_score,
                                              double weight = DODAM_BLEND_WEIGHT,
                                              std::optional<double> risk_reward_ratio = std::nullopt);

}  // namespace dodam
