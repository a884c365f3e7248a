#pragma once
// Where the last close sits between support and resistance (P-code), and which technical
// signal leads (S-code).
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/indicators.h"
#include "model/codes.h"
#include "model/price_table.h"

namespace core {

// A small map that keeps insertion order (keys are the Korean names screens list in order).
template <class V>
struct OrderedMap {
  std::vector<std::pair<std::string, V>> items;

  const V* find(std::string_view key) const {
    for (const auto& [k, v] : items)
      if (k == key) return &v;
    return nullptr;
  }
  V* find(std::string_view key) {
    for (auto& [k, v] : items)
      if (k == key) return &v;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, else appends.
  void set(std::string_view key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
    } else {
      items.emplace_back(std::string(key), std::move(value));
    }
  }
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  bool operator==(const OrderedMap&) const = default;
};

// Price levels and scores; an absent level is nullopt, never zero.
using InfoMap = OrderedMap<std::optional<double>>;

// The value under key, or nullopt when the key is missing or holds no value.
inline std::optional<double> info_value(const InfoMap& m, std::string_view key) {
  const auto* v = m.find(key);
  return v ? *v : std::nullopt;
}

// The nearest levels below and above the last close on daily and weekly bars; absent when none.
struct PositionLevels {
  std::optional<double> daily_support, daily_resistance, weekly_support, weekly_resistance;
};

// Position result: P-code, description, and the info map with the keys "현재가", "일봉지지선",
// "일봉저항선", "주봉지지선", "주봉저항선", ("역대최고가" for P-신고가 only), "위치점수" (for
// output; code reads `kind` and `levels`).
struct PositionResult {
  std::string code;
  std::string desc;
  InfoMap info;
  PositionCode kind = PositionCode::Neutral;
  PositionLevels levels;
};

// The four signal flags, always in the order S-경고, S-돌파, S-반등, S-이탈.
using SignalSet = OrderedMap<bool>;

// Signal result: the leading S-code (or S-관망), its description and all four flags.
struct SignalResult {
  std::string code;
  std::string desc;
  SignalSet signals;
  SignalCode kind = SignalCode::Watch;
};

inline constexpr double STAGE3_NEAR_PCT = 0.03;  // how near a level counts as at it

// Throws std::invalid_argument (Korean text) for an empty daily table. `weekly` is fetch_weekly
// of the same daily table and may be empty. `daily_swings`, when given, is
// detail::swing_indices(daily, 0, daily.size(), 5): the search done once for every reading of
// the same bars.
PositionResult classify_stage3(const PriceTable& daily, const PriceTable& weekly, double near_pct = STAGE3_NEAR_PCT,
                               const detail::SwingIndices* daily_swings = nullptr);

bool detect_bearish_divergence(const PriceTable& daily, size_t lookback = 40, int window = 5);
bool detect_shooting_breakout(const PriceTable& daily, double vol_mult = 1.5);
bool detect_support_bounce(const PriceTable& daily, double near_pct = 0.03, size_t lookback = 3, double vol_mult = 1.0);
bool detect_low_defense_fail(const PriceTable& daily, double near_pct = 0.02, size_t lookback = 3);

// Throws std::invalid_argument (Korean text) for a table of fewer than two bars.
SignalResult classify_stage4(const PriceTable& daily, const detail::SwingIndices* daily_swings = nullptr);

namespace detail {
// The decisions of the two classifiers from what they found in the table, for a replay that
// keeps the levels and flags up to date bar by bar instead of searching each cut table again.
PositionResult position_from_levels(double price, double highest, const Levels& daily, const Levels& weekly,
                                    double near_pct = 0.03);
// Flags in the order S-경고, S-돌파, S-반등, S-이탈.
SignalResult signal_from_flags(const std::array<bool, 4>& on);

// The four detectors at the last bar of `daily` from the levels they read: the swing highs of
// the table (ascending), its RSI(14) when already computed (else nullptr), the levels of all but
// the last bar against the close before it, of all bars, and of all but the last `lookback`.
bool bearish_divergence_at(const PriceTable& daily, std::span<const size_t> swing_highs, const Series* rsi_of_closes,
                           size_t lookback = 40, int window = 5);
bool shooting_breakout_at(const PriceTable& daily, const Levels& yesterday, double vol_mult = 1.5);
bool support_bounce_at(const PriceTable& daily, const Levels& today, double near_pct = 0.03, size_t lookback = 3,
                       double vol_mult = 1.0);
bool low_defense_fail_at(const PriceTable& daily, const Levels& reference, double near_pct = 0.02, size_t lookback = 3);
// Mean volume of the up to 20 bars before the last one; NaN when there are none.
double prior_average_volume(const PriceTable& daily);
}  // namespace detail

}  // namespace core
