/*
 * Carries out one stock analysis from start to finish on the calling thread and reports how it
 * ended. run_steps fills a single AnalysisResult in order of dependency: the daily bars come first
 * because the price, the longer bars, the signals and the RSI derive from them, and the verdict
 * and scorecard come last because they read what was gathered before. Between the slow steps a
 * checkpoint throws Cancelled once the stop flag is set. analyze_stock turns that exception, and
 * other errors, into the kind of its outcome.
 */
#include "analysis_screen/analysis_run.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "company/company_data.h"
#include "company/news.h"
#include "engine/indicators.h"
#include "engine/investor_flow.h"
#include "engine/price_data.h"
#include "engine/stages.h"
#include "engine/verdict.h"
#include "scorecard/scorecard.h"
#include "screening/universe.h"

namespace app {
namespace {

// Thrown by Run::checkpoint to leave run_steps at once. It does not derive from std::exception, so
// the handler for errors cannot mistake a stop for a failure.
struct Cancelled {};

// Bundles the stop flag and the hooks for run_steps. It holds references only, so both must
// outlive it.
class Run {
 public:
  Run(const StopFlag& stop, const AnalysisHooks& hooks) : stop_(stop), hooks_(hooks) {}

  void step(std::string_view name) const {
    // Calling an empty std::function throws, so an unset hook has to be skipped.
    if (hooks_.before_step) hooks_.before_step(name);
  }
  void checkpoint() const {
    if (stop_.is_set()) throw Cancelled{};
  }

 private:
  const StopFlag& stop_;
  const AnalysisHooks& hooks_;
};

std::vector<std::string> themes_of(const std::string& code) {
  const screener::ThemeStockMap seeds = screener::_load_seed_stocks();
  const screener::ThemeStock* stock = seeds.find(code);
  if (!stock) return {};
  // Copies the themes out, since the seeds map ends with this function.
  return {stock->themes.begin(), stock->themes.end()};
}

// Returns null only when there are no daily bars, with the user's message in no_data. A stop
// leaves as Cancelled and is not reported through the return value.
std::shared_ptr<const AnalysisResult> run_steps(const std::string& code, const std::string& name, const Run& run,
                                                std::string& no_data) {
  auto r = std::make_shared<AnalysisResult>();
  r->code = code;
  r->name = name;

  run.step(STEP_DAILY);
  r->daily = core::fetch_daily(code, ANALYSIS_DAILY_YEARS);
  // Tested before the empty check, so a run stopped during the fetch ends as cancelled and not
  // with the "no data" message.
  run.checkpoint();
  if (r->daily.empty()) {
    no_data = "'" + code + "' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.";
    return nullptr;
  }
  r->weekly = core::fetch_weekly(r->daily);
  r->monthly = core::fetch_monthly(r->daily);
  // back() needs at least one bar, which the empty check above guarantees.
  r->price = r->daily.Close.back();
  r->date = core::iso_date(r->daily.dates.back());

  run.step(STEP_STAGES);
  core::PositionResult s3 = core::classify_stage3(r->daily, r->weekly);
  core::SignalResult s4 = core::classify_stage4(r->daily);
  r->s3_code = std::move(s3.code);
  r->s3_desc = std::move(s3.desc);
  r->s3_info = std::move(s3.info);
  r->s4_code = std::move(s4.code);
  r->s4_desc = std::move(s4.desc);
  r->s4_signals = std::move(s4.signals);
  run.checkpoint();

  run.step(STEP_FUNDAMENTALS);
  r->fundamentals = core::get_company_fundamentals(code);
  r->rsi_series = core::rsi(r->daily.Close, 14);
  // Left unset when the last bar has no RSI, which makes the report skip its RSI line.
  if (!r->rsi_series.empty() && !std::isnan(r->rsi_series.back())) r->rsi = r->rsi_series.back();
  run.checkpoint();

  run.step(STEP_FLOW);
  r->foreign_daily = core::get_foreign_trading(code, ANALYSIS_FLOW_YEARS);
  run.checkpoint();

  run.step(STEP_NEWS);
  r->news = core::get_recent_news(code);
  // Absent fundamentals count as a missing tagline. The live description is then loaded only if
  // the stock's analysis row is absent too or gives no reason.
  if (core::is_krx_code(code) && (!r->fundamentals || r->fundamentals->text("태그라인").empty())) {
    const auto row = core::get_company_analysis(code);
    if (!row || row->get("핵심이유").empty()) r->kr_overview_live = core::get_kr_company_overview(code);
  }
  run.checkpoint();
  // From here on the run finishes even when stopped: its result is handed back.

  run.step(STEP_VERDICT);
  core::VerdictInputs in;
  // The inputs are pointers into the result being built, with null for a part that could not be
  // loaded. They stay valid because neither the daily table nor the two optionals are reassigned
  // below.
  in.daily = &r->daily;
  in.fundamentals = r->fundamentals ? &*r->fundamentals : nullptr;
  in.foreign_daily = r->foreign_daily ? &*r->foreign_daily : nullptr;
  const core::Verdict verdict = core::final_verdict(r->s4_code, r->s4_signals, in);
  r->verdict_action = verdict.action;
  r->verdict_reason = verdict.reason;
  r->verdict_score = verdict.score;

  run.step(STEP_SCORECARD);
  r->themes = themes_of(code);
  const dodam::ScorecardLevels lv = dodam::scorecard_levels(r->s3_info);
  r->support = lv.support;
  r->resistance = lv.resistance;
  // Gets the same fundamentals and flow pointers as the verdict, so both judge from the same data
  // and see the same gaps.
  r->dodam_result = dodam::full_score(r->daily, r->weekly, r->monthly, r->s3_code, lv.support, lv.resistance,
                                      in.fundamentals, r->themes, in.foreign_daily);

  if (r->s4_code == "S-돌파" || r->s4_code == "S-반등") {
    const double ratio = dodam::risk_reward_ratio(r->daily, lv.support, lv.resistance);
    auto [action, score] =
        dodam::blended_action(verdict.score, r->dodam_result->total100, dodam::DODAM_BLEND_WEIGHT, ratio);
    // The blend keeps the original verdict before the fields below are overwritten. It must also
    // be built before action is moved away, or its own copy would come from a moved-from string.
    // verdict_reason is left as it was.
    r->blend = AnalysisResult::Blend{verdict.action, verdict.score, ratio, action, score};
    r->verdict_action = std::move(action);
    r->verdict_score = score;
  }
  return r;
}

}  // namespace

AnalysisOutcome analyze_stock(const std::string& code, const std::string& name, const StopFlag& stop,
                              const AnalysisHooks& hooks) {
  AnalysisOutcome out;
  const Run run(stop, hooks);
  try {
    std::string no_data;
    out.result = run_steps(code, name, run, no_data);
    if (out.result) {
      out.kind = AnalysisOutcome::Kind::Result;
    } else {
      out.kind = AnalysisOutcome::Kind::Failure;
      out.message = std::move(no_data);
    }
  } catch (const Cancelled&) {
    out = {AnalysisOutcome::Kind::Cancelled, nullptr, {}};
  } catch (const std::exception& e) {
    out.result.reset();
    // An error that surfaces after the stop flag was set counts as a cancellation, so a user who
    // has already stopped the run gets no error message.
    if (stop.is_set()) {
      out.kind = AnalysisOutcome::Kind::Cancelled;
    } else {
      out.kind = AnalysisOutcome::Kind::Failure;
      out.message = std::string("분석 중 오류: ") + e.what();
    }
  } catch (...) {
    out.result.reset();
    out.kind = stop.is_set() ? AnalysisOutcome::Kind::Cancelled : AnalysisOutcome::Kind::Failure;
    if (out.kind == AnalysisOutcome::Kind::Failure) out.message = "분석 중 오류: 알 수 없는 오류";
  }
  return out;
}

}  // namespace app
