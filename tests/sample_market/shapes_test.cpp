// The demo stocks' scripted tails, read the way the program reads them: through the live
// market-data reader over HTTP from the sample market, then the engine's own classifiers.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/price_data.h"
#include "engine/stages.h"
#include "market_data/live_source.h"
#include "market_data/reader.h"
#include "platform/sources.h"
#include "sample_market/server.h"

using namespace sample_market;

TEST(Shapes, EverySignalAndPositionOccursAmongTheDemoStocks) {
  SampleMarket market;  // today's date, as the program's date range assumes
  sources::point_all_at(market.start());
  market_data::set_reader(market_data::make_live_reader());

  std::set<std::string> signals, positions;
  std::map<std::string, int> per_signal;
  for (const auto& in : market.world().instruments()) {
    if (!in.named || in.shape == Shape::None) continue;
    const auto want = shape_intent(in.shape);
    // The analysis tab, the holdings check and the screening run load 12, 3 and 1.3 years.
    for (double years : {12.0, 3.0, 1.3}) {
      SCOPED_TRACE(in.code + " " + std::string(shape_name(in.shape)) + " " + std::to_string(years));
      const core::PriceTable daily = core::fetch_daily(in.code, years);
      ASSERT_GT(daily.size(), 200u);
      const auto position = core::classify_stage3(daily, core::fetch_weekly(daily));
      const auto signal = core::classify_stage4(daily);
      EXPECT_EQ(signal.code, want.signal);
      EXPECT_EQ(position.code, want.position);
      signals.insert(signal.code);
      positions.insert(position.code);
      if (years == 12.0) per_signal[signal.code]++;
    }
  }
  EXPECT_EQ(signals, (std::set<std::string>{"S-경고", "S-돌파", "S-반등", "S-이탈", "S-관망"}));
  EXPECT_EQ(positions, (std::set<std::string>{"P-신고가", "P-혼조", "P-지지", "P-저항", "P-중립"}));
  // Both markets show every signal: a Korean and a US stock each at least.
  for (const auto& [code, n] : per_signal) EXPECT_GE(n, 4) << code;
}

// The shapes hold for any seed and any day the data may end on, not only today's.
TEST(Shapes, HoldForOtherSeedsAndDays) {
  int checked = 0;
  for (std::uint64_t seed : {1ull, 77ull, 123456789ull}) {
    for (int back : {0, 1, 9, 31}) {
      WorldOptions o;
      o.seed = seed;
      o.today = core::make_date(2027, 3, 15) - std::chrono::days{back};
      World w(o);
      for (const auto& in : w.instruments()) {
        if (!in.named || in.shape == Shape::None) continue;
        core::PriceTable d;
        for (const auto& b : w.last_bars(in, 760)) d.push_back(b.date, b.open, b.high, b.low, b.close, b.volume);
        const auto want = shape_intent(in.shape);
        EXPECT_EQ(core::classify_stage4(d).code, want.signal) << seed << " " << back << " " << in.code;
        EXPECT_EQ(core::classify_stage3(d, core::fetch_weekly(d)).code, want.position)
            << seed << " " << back << " " << in.code;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 3 * 4 * 80);
}
