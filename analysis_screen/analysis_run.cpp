/*
 * Runs one stock's analysis as a fixed chain of steps on the calling thread, collecting everything
 * in one AnalysisResult that later steps read back: bars first, then stages, fundamentals, flow,
 * news, and finally the verdict with its scorecard. analyze_stock wraps the chain and turns its
 * ways of ending into a result, null for a stop, or a runtime_error with the text to show. A stop
 * is noticed only at the checkpoints, where it travels as an exception.
 */
#include "analysis_screen/analysis_run.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "analysis/read.h"
#include "company/company_data.h"
#include "company/news.h"
#include "engine/indicators.h"
#include "engine/investor_flow.h"
#include "engine/price_data.h"
#include "engine/stages.h"
#include "market_data/stored_reader.h"
#include "screening/universe.h"

namespace analysis {
namespace {

// Not derived from std::exception, so the failure handler in analyze_stock cannot take a stop for
// an error; its own handler has to stay ahead of the catch-all.
struct Cancelled {};

class Run {
 public:
  Run(const core::StopFlag& stop, const AnalysisHooks& hooks) : stop_(stop), hooks_(hooks) {}

  void step(std::string_view name) const {
    if (hooks_.before_step) hooks_.before_step(name);
  }
  void checkpoint() const {
    if (stop_.is_set()) throw Cancelled{};
  }

 private:
  const core::StopFlag& stop_;
  const AnalysisHooks& hooks_;
};

std::vector<std::string> themes_of(const std::string& code) {
  const screener::ThemeStockMap seeds = screener::_load_seed_stocks();
  const screener::ThemeStock* stock = seeds.find(code);
  if (!stock) return {};
  return {stock->themes.begin(), stock->themes.end()};
}

std::shared_ptr<const AnalysisResult> run_steps(const core::StockCode& code, const std::string& name, const Run& run,
                                                std::string& no_data) {
  auto r = std::make_shared<AnalysisResult>();
  r->code = code;
  r->name = name;

  run.step(STEP_DAILY);
  // Without a connection the tab still shows what the store holds, and says so.
  std::optional<core::Date> stored_until;
  {
    market_data::StoredFallback fallback;
    r->daily = core::fetch_daily(code.text(), ANALYSIS_DAILY_YEARS);
    stored_until = fallback.used_until();
    r->offline = fallback.line();
  }
  run.checkpoint();
  // Must precede the back() calls below, which need at least one bar. The null return with no_data
  // filled is how analyze_stock tells this case from an error.
  if (r->daily.empty()) {
    no_data = "'" + code.text() + "' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.";
    return nullptr;
  }
  r->weekly = core::fetch_weekly(r->daily);
  r->monthly = core::fetch_monthly(r->daily);
  r->price = r->daily.Close.back();
  r->date = core::iso_date(r->daily.dates.back());

  run.step(STEP_STAGES);
  analysis::Stages stages = analysis::read_stages(r->daily, r->weekly);
  // Copied out now because stages is moved into read_stock further down.
  r->s3_code = stages.position.code;
  r->s3_desc = stages.position.desc;
  r->s3_info = stages.position.info;
  r->s4_code = stages.signal.code;
  r->s4_desc = stages.signal.desc;
  r->s4_signals = stages.signal.signals;
  run.checkpoint();

  run.step(STEP_FUNDAMENTALS);
  r->fundamentals = core::get_company_fundamentals(code);
  r->rsi_series = core::rsi(r->daily.Close, 14);
  // An empty series or a NaN at its end leaves r->rsi at its default.
  if (!r->rsi_series.empty() && !std::isnan(r->rsi_series.back())) r->rsi = r->rsi_series.back();
  run.checkpoint();

  run.step(STEP_FLOW);
  {
    market_data::StoredFallback fallback;
    r->foreign_daily = core::get_foreign_trading(code, ANALYSIS_FLOW_YEARS);
    if (auto until = fallback.used_until()) {
      // The notice must hold for bars and flow alike, so the older of the two dates wins: bars
      // stored until the 10th and flow until the 8th give the 8th.
      stored_until = stored_until ? std::min(*stored_until, *until) : *until;
      r->offline = market_data::offline_line(*stored_until);
    }
  }
  run.checkpoint();

  run.step(STEP_NEWS);
  r->news = core::get_recent_news(code);
  // The live description is a last resort for KRX stocks: it is fetched only when the fundamentals
  // give no tagline and the company analysis row gives no reason text either.
  if (code.is_krx() && (!r->fundamentals || r->fundamentals->text("태그라인").empty())) {
    const auto row = core::get_company_analysis(code.text());
    if (!row || row->get("핵심이유").empty()) r->kr_overview_live = core::get_kr_company_overview(code.text());
  }
  run.checkpoint();
  // From here on the run finishes even when stopped: its result is handed back.

  run.step(STEP_VERDICT);
  // One read_stock call yields both, so the two step names are announced back to back.
  run.step(STEP_SCORECARD);
  r->themes = themes_of(code.text());
  analysis::ReadInputs in;
  in.daily = &r->daily;
  in.weekly = &r->weekly;
  in.monthly = &r->monthly;
  in.fundamentals = r->fundamentals ? &*r->fundamentals : nullptr;
  in.flow = r->foreign_daily ? &*r->foreign_daily : nullptr;
  in.themes = &r->themes;
  analysis::Reading reading = analysis::read_stock(std::move(stages), in);
  r->verdict_action = reading.verdict.action;
  r->verdict_reason = std::move(reading.verdict.reason);
  r->verdict_score = reading.verdict.score;
  r->support = reading.levels.support;
  r->resistance = reading.levels.resistance;
  r->dodam_result = std::move(reading.full_score);
  // A blend replaces the headline action and score, while r->blend keeps the earlier pair too: a
  // verdict score of 60 blended to 70 leaves verdict_score at 70. The reason stays that of the
  // unblended verdict.
  if (reading.blend) {
    r->blend = AnalysisResult::Blend{reading.verdict.action, reading.verdict.score, reading.risk_reward_ratio,
                                     reading.blend->action, reading.blend->score};
    r->verdict_action = reading.blend->action;
    r->verdict_score = reading.blend->score;
  }
  return r;
}

}  // namespace

std::shared_ptr<const AnalysisResult> analyze_stock(const core::StockCode& code, const std::string& name,
                                                    const core::StopFlag& stop, const AnalysisHooks& hooks) {
  const Run run(stop, hooks);
  std::shared_ptr<const AnalysisResult> result;
  std::string no_data, failure;
  try {
    result = run_steps(code, name, run, no_data);
  } catch (const Cancelled&) {
    return nullptr;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "알 수 없는 오류";
  }
  // The second test catches an exception whose what() was empty, which would otherwise look like
  // the no-data case.
  if (!failure.empty() || (!result && no_data.empty())) {
    // A step that fails once its run was stopped is the stop's doing.
    if (stop.is_set()) return nullptr;
    throw std::runtime_error("분석 중 오류: " + failure);
  }
  if (!result) throw std::runtime_error(no_data);
  return result;
}

}  // namespace analysis
