// One analysis run on the in-process sample market: the record it builds, where it may stop
// (the checkpoints after the daily bars, the stages, the fundamentals, the flow and the news, and
// none after them), and its failures.
#include "analysis_screen/analysis_run.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "brokerage/toss_api.h"
#include "company/company_data.h"
#include "engine/price_data.h"
#include "engine/verdict.h"
#include "platform/storage.h"
#include "sample_market/demo.h"
#include "sample_market/svc_toss.h"
#include "tests/support/demo_day.h"
#include "tests/support/test_support.h"

namespace {

// The text a run failed with, or "" when it gave a result or was stopped.
std::string failure_of(const std::string& code, const core::StopFlag& stop, const analysis::AnalysisHooks& hooks = {}) {
  try {
    analysis::analyze_stock(core::StockCode(code), "", stop, hooks);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class RunOnSampleMarket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir();
    local = new testsupport::ScopedEnv("LOCALAPPDATA", (*dir / "local").string());
    config = new testsupport::ScopedEnv("XDG_CONFIG_HOME", (*dir / "config").string());
    testsupport::start_pinned_demo();
  }
  void SetUp() override {
    const auto keys = sample_market::toss_demo_keys();
    toss::setup_credentials(keys.client_id, keys.client_secret);
  }

  static testsupport::TempDir* dir;
  static testsupport::ScopedEnv* local;
  static testsupport::ScopedEnv* config;
};
testsupport::TempDir* RunOnSampleMarket::dir = nullptr;
testsupport::ScopedEnv* RunOnSampleMarket::local = nullptr;
testsupport::ScopedEnv* RunOnSampleMarket::config = nullptr;

TEST_F(RunOnSampleMarket, KoreanStockAtItsHighWithABreakout) {
  core::StopFlag stop;
  std::vector<std::string> steps;
  analysis::AnalysisHooks hooks;
  hooks.before_step = [&](std::string_view s) { steps.emplace_back(s); };
  const auto out = analysis::analyze_stock(core::StockCode("005930"), "삼성전자", stop, hooks);
  ASSERT_TRUE(out);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"daily", "stages", "fundamentals", "flow", "news", "verdict", "scorecard"}));
  const analysis::AnalysisResult& r = *out;
  EXPECT_EQ(r.code.text(), "005930");
  EXPECT_EQ(r.name, "삼성전자");
  // About 12 years of daily bars, and the weekly and monthly ones made from them.
  EXPECT_GT(r.daily.size(), 2900u);
  EXPECT_EQ(r.weekly.size(), core::fetch_weekly(r.daily).size());
  EXPECT_EQ(r.monthly.size(), core::fetch_monthly(r.daily).size());
  EXPECT_EQ(r.price, r.daily.Close.back());
  EXPECT_EQ(r.date, core::iso_date(r.daily.dates.back()));
  // The demo tail of this share: a breakout at its all-time high.
  EXPECT_EQ(r.s3_code, "P-신고가");
  EXPECT_EQ(r.s4_code, "S-돌파");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.s3_info) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"현재가", "일봉지지선", "일봉저항선", "주봉지지선", "주봉저항선",
                                            "역대최고가", "위치점수"}));
  ASSERT_TRUE(r.fundamentals);
  ASSERT_TRUE(r.foreign_daily);
  EXPECT_FALSE(r.foreign_daily->empty());
  EXPECT_FALSE(r.news.empty());
  // The 회사분석.csv row has a reason: no live overview is loaded.
  EXPECT_FALSE(r.kr_overview_live);
  ASSERT_EQ(r.rsi_series.size(), r.daily.size());
  ASSERT_TRUE(r.rsi);
  EXPECT_EQ(*r.rsi, r.rsi_series.back());
  ASSERT_TRUE(r.dodam_result);
  // A buy signal: the blend replaces action and score; the reason stays final_verdict's.
  ASSERT_TRUE(r.blend);
  EXPECT_EQ(r.verdict_action, r.blend->action);
  EXPECT_EQ(r.verdict_score, r.blend->score);
  EXPECT_NE(r.verdict_score, r.blend->base_score);
  const core::Verdict plain =
      core::final_verdict(r.s4_code, r.s4_signals, core::VerdictInputs{&r.daily, &*r.fundamentals, &*r.foreign_daily});
  EXPECT_EQ(r.verdict_reason, plain.reason);
  EXPECT_EQ(r.blend->base_action, plain.action);
  EXPECT_EQ(r.blend->base_score, plain.score);
}

TEST_F(RunOnSampleMarket, BlendLiftsTheLabelAndKeepsTheReason) {
  // LG전자's demo tail: a rebound the rules alone would hold back (진입보류).
  core::StopFlag stop;
  const auto out = analysis::analyze_stock(core::StockCode("066570"), "LG전자", stop);
  ASSERT_TRUE(out);
  const auto& r = *out;
  EXPECT_EQ(r.s4_code, "S-반등");
  ASSERT_TRUE(r.blend);
  EXPECT_EQ(r.blend->base_action, core::VerdictAction::Wait);
  EXPECT_EQ(r.verdict_action, core::VerdictAction::BuyCaution);
  const core::Verdict plain =
      core::final_verdict(r.s4_code, r.s4_signals,
                          core::VerdictInputs{&r.daily, r.fundamentals ? &*r.fundamentals : nullptr,
                                              r.foreign_daily ? &*r.foreign_daily : nullptr});
  EXPECT_EQ(plain.action, core::VerdictAction::Wait);
  EXPECT_EQ(r.verdict_reason, plain.reason);
}

TEST_F(RunOnSampleMarket, WarningSignalHasNoBlend) {
  core::StopFlag stop;
  const auto out = analysis::analyze_stock(core::StockCode("005490"), "", stop);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->s4_code, "S-경고");
  EXPECT_EQ(out->verdict_action, core::VerdictAction::Reduce);
  EXPECT_FALSE(out->blend);
}

TEST_F(RunOnSampleMarket, UsTickerHasNoFlowAndNoOverview) {
  core::StopFlag stop;
  const auto out = analysis::analyze_stock(core::StockCode("AAPL"), "Apple Inc.", stop);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->foreign_daily);
  EXPECT_FALSE(out->kr_overview_live);
  EXPECT_TRUE(out->fundamentals);
  ASSERT_TRUE(out->dodam_result);
  EXPECT_EQ(out->dodam_result->items().size(), 8u);
}

TEST_F(RunOnSampleMarket, WithoutBrokerageKeysNoFlow) {
  std::filesystem::remove(storage::shared_config_path());
  ASSERT_FALSE(toss::is_configured());
  core::StopFlag stop;
  const auto out = analysis::analyze_stock(core::StockCode("000660"), "", stop);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->foreign_daily);
}

TEST_F(RunOnSampleMarket, StopsOnlyAtTheCheckpoints) {
  struct Case {
    std::string_view stop_in;  // the flag is set while this step runs
    bool handed_back;          // the result comes back (otherwise: null, stopped)
    size_t steps_run;
  };
  // After the news step there is no checkpoint: a stop during the verdict or the scorecard
  // still hands back the result.
  const Case cases[] = {
      {analysis::STEP_DAILY, false, 1},    {analysis::STEP_STAGES, false, 2}, {analysis::STEP_FUNDAMENTALS, false, 3},
      {analysis::STEP_FLOW, false, 4},     {analysis::STEP_NEWS, false, 5},   {analysis::STEP_VERDICT, true, 7},
      {analysis::STEP_SCORECARD, true, 7},
  };
  for (const auto& c : cases) {
    core::StopFlag stop;
    size_t steps = 0;
    analysis::AnalysisHooks hooks;
    hooks.before_step = [&](std::string_view s) {
      ++steps;
      if (s == c.stop_in) stop.set();
    };
    const auto out = analysis::analyze_stock(core::StockCode("000660"), "SK하이닉스", stop, hooks);
    EXPECT_EQ(static_cast<bool>(out), c.handed_back) << c.stop_in;
    EXPECT_EQ(steps, c.steps_run) << c.stop_in;
  }
}

TEST_F(RunOnSampleMarket, FailuresAndCancellationOfAFailure) {
  core::StopFlag stop;
  EXPECT_EQ(failure_of("999999", stop), "'999999' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.");

  // Stopped before the bars came back: cancelled (null, no failure), even for a code without data.
  core::StopFlag stopped;
  stopped.set();
  EXPECT_EQ(analysis::analyze_stock(core::StockCode("999999"), "", stopped), nullptr);

  // An error in a step: the failure text, or cancelled when the flag is set by then.
  for (bool flag_set : {false, true}) {
    core::StopFlag s;
    analysis::AnalysisHooks hooks;
    hooks.before_step = [&](std::string_view step) {
      if (step == analysis::STEP_SCORECARD) {
        if (flag_set) s.set();
        throw std::runtime_error("계산 실패");
      }
    };
    EXPECT_EQ(failure_of("000660", s, hooks), flag_set ? "" : "분석 중 오류: 계산 실패");
  }
}

TEST_F(RunOnSampleMarket, KoreanStockWithoutNoteGetsTheLiveOverview) {
  // SK이노베이션 has no 회사분석.csv row; its description comes from the WiseReport page.
  core::StopFlag stop;
  const auto out = analysis::analyze_stock(core::StockCode("096770"), "", stop);
  ASSERT_TRUE(out);
  EXPECT_FALSE(core::get_company_analysis("096770"));
  ASSERT_TRUE(out->kr_overview_live);
  EXPECT_FALSE(out->kr_overview_live->empty());
}

}  // namespace
