// The demo's scripted stories hold on whatever day the sample market's world ends at: each
// day of a long stretch (holidays of both markets, Christmas, month and year ends, Mondays, a
// leap day) gets its own world, and the scripted shares are read by the program's own chain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis_screen/analysis_run.h"
#include "brokerage/toss_api.h"
#include "company/company_data.h"
#include "engine/price_data.h"
#include "engine/stages.h"
#include "market_data/live_source.h"
#include "market_data/reader.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "platform/today.h"
#include "sample_market/server.h"
#include "sample_market/svc_toss.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono;
using sample_market::World;

// 2027-10-01 to 2028-12-04: Korean and US holidays, Christmas and two year ends of the
// exchanges, every weekday and weekend, month ends and the leap day 2028-02-29.
const core::Date FIRST_DAY = core::make_date(2027, 10, 1);
constexpr int DAYS = 431;

// Daily bars of the last `years` as the client asks for them (fetch_daily's window).
core::PriceTable window(const std::vector<sample_market::Bar>& bars, core::Date today, double years) {
  const core::Date start = today - days(static_cast<long long>(years * 365.25));
  core::PriceTable t;
  for (const auto& b : bars)
    if (b.date >= start) t.push_back(b.date, b.open, b.high, b.low, b.close, b.volume);
  return t;
}

// Every scripted share, in the three periods the analysis, the holdings check and the
// screening load, gets the signal and position it was drawn for. Days run on a few threads.
TEST(DaySweep, ScriptedSharesKeepTheirCodesOnEveryDay) {
  std::mutex m;
  std::vector<std::string> wrong;
  std::atomic<int> next{0}, worlds{0};
  auto work = [&] {
    for (int i; (i = next++) < DAYS;) {
      const core::Date day = FIRST_DAY + days{i};
      sample_market::WorldOptions o;
      o.today = day;
      const World w(o);
      ++worlds;
      for (const auto& in : w.instruments()) {
        if (!in.named || in.shape == sample_market::Shape::None) continue;
        const auto want = sample_market::shape_intent(in.shape);
        const auto bars = w.last_bars(in, 3100);  // 12 years and a little more
        for (double years : {12.0, 3.0, 1.3}) {
          const core::PriceTable d = window(bars, day, years);
          const auto s4 = core::classify_stage4(d).code;
          const auto s3 = core::classify_stage3(d, core::fetch_weekly(d)).code;
          if (s4 != want.signal || s3 != want.position) {
            std::lock_guard lock(m);
            wrong.push_back(core::iso_date(day) + " " + in.code + " " + std::to_string(years) + "y: " + s4 + " " + s3 +
                            " (drawn: " + std::string(want.signal) + " " + std::string(want.position) + ")");
          }
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  EXPECT_EQ(worlds, DAYS);
  std::string list;
  for (size_t k = 0; k < wrong.size() && k < 20; ++k) list += wrong[k] + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " readings differ, the first ones:\n" << list;
}

// LG전자's rebound: the rules alone hold it back (진입보류), the blend lifts it to 매수검토(주의);
// read through the whole analysis run on a market that ends at each day.
TEST(DaySweep, TheBlendLiftsLgElectronicsOnEveryDay) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);

  std::vector<std::string> wrong;
  for (int i = 0; i < DAYS; ++i) {
    const core::Date day = FIRST_DAY + days{i};
    sample_market::ServerOptions o;
    o.world.today = day;
    o.threads = 4;
    sample_market::SampleMarket market(o);
    market.knobs().set_compress(false);  // the wire format is tested elsewhere; this is about the data
    today::pin(day);
    sources::point_all_at(market.start());
    market_data::set_reader(market_data::make_live_reader());
    core::detail::clear_company_caches();
    toss::detail::reset_token_cache();
    core::StopFlag stop;
    std::shared_ptr<const analysis::AnalysisResult> out;
    try {
      out = analysis::analyze_stock(core::StockCode("066570"), "LG전자", stop);
    } catch (const std::runtime_error& e) {
      wrong.push_back(core::iso_date(day) + ": " + e.what());
    }
    if (out) {
      const auto& r = *out;
      if (r.s4_code != "S-반등" || !r.blend || r.blend->base_action != core::VerdictAction::Wait ||
          r.verdict_action != core::VerdictAction::BuyCaution)
        wrong.push_back(core::iso_date(day) + ": " + r.s4_code + " " +
                        (r.blend ? std::string(core::to_text(r.blend->base_action)) : "-") + " → " +
                        std::string(core::to_text(r.verdict_action)) + "\n" + r.verdict_reason);
    }
    if (wrong.size() >= 5) break;  // a broken story shows in its first days
  }
  std::string list;
  for (const auto& w : wrong) list += w + "\n";
  EXPECT_TRUE(wrong.empty()) << list;
}

}  // namespace
