// The demo's scripted stories hold on whatever day the sample market's world ends at: each
// day of a long stretch (holidays of both markets, month and year ends, Mondays, a leap day)
// gets its own world, and the scripted shares are read by the program's own chain.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// Daily bars of the last `years` as the client asks for them (fetch_daily's window).
core::PriceTable window(const std::vector<sample_market::Bar>& bars, core::Date today, double years) {
  const core::Date start = today - days(static_cast<long long>(years * 365.25));
  core::PriceTable t;
  for (const auto& b : bars)
    if (b.date >= start) t.push_back(b.date, b.open, b.high, b.low, b.close, b.volume);
  return t;
}

TEST(DaySweep, ScriptedSharesKeepTheirCodesAndTheBlendStoryOnEveryDay) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  storage::detail::reset();
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);

  const core::Date first = core::make_date(2026, 6, 1);
  const int n_days = 430;  // to 2027-08-05: both markets' holidays, Christmas, year end, 2027's Mondays
  int failures = 0;
  for (int i = 0; i < n_days; ++i) {
    const core::Date day = first + days{i};
    SCOPED_TRACE(core::iso_date(day));
    sample_market::ServerOptions o;
    o.world.today = day;
    o.threads = 4;
    sample_market::SampleMarket market(o);
    const World& w = market.world();
    for (const auto& in : w.instruments()) {
      if (!in.named || in.shape == sample_market::Shape::None) continue;
      const auto want = sample_market::shape_intent(in.shape);
      const auto bars = w.last_bars(in, 3200);
      for (double years : {12.0, 3.0, 1.3}) {
        const core::PriceTable d = window(bars, day, years);
        const auto s4 = core::classify_stage4(d).code;
        const auto s3 = core::classify_stage3(d, core::fetch_weekly(d)).code;
        if (s4 != want.signal || s3 != want.position) {
          ADD_FAILURE() << core::iso_date(day) << " " << in.code << " " << years << "y: " << s4 << " " << s3;
          ++failures;
        }
      }
    }
    today::pin(day);
    sources::point_all_at(market.start());
    market_data::set_reader(market_data::make_live_reader());
    core::detail::clear_company_caches();
    toss::detail::reset_token_cache();
    app::StopFlag stop;
    const auto out = app::analyze_stock("066570", "LG전자", stop);
    ASSERT_EQ(out.kind, app::AnalysisOutcome::Kind::Result) << out.message;
    const auto& r = *out.result;
    if (r.s4_code != "S-반등" || !r.blend || r.blend->base_action != "진입보류" || r.verdict_action != "매수검토(주의)") {
      ADD_FAILURE() << core::iso_date(day) << " LG전자 " << r.s4_code << " " << (r.blend ? r.blend->base_action : "-")
                    << " " << r.verdict_score << " " << r.verdict_action << "\n" << r.verdict_reason;
      ++failures;
    }
    market.stop();
    if (failures > 20) break;  // one broken story fails every day: enough to read it
  }
  today::pin(std::nullopt);
  for (const auto& [service, url] : sources::defaults()) sources::set(service, url);
}

}  // namespace
