/*
 * Runs the full analysis of one stock and turns a batch of such results into a report. check_stock
 * loads the daily bars, derives the weekly and monthly ones from them, adds fundamentals, investor
 * flow and themes, and condenses the reading into a CheckResult. build_check_report sorts those
 * results by verdict and writes each part twice, as coloured pieces for the screen and as lines
 * for the file. The two functions share no state beyond the results passed between them.
 */
#include "holdings/stock_check.h"

#include <algorithm>
#include <optional>

#include "analysis/read.h"
#include "company/company_data.h"
#include "engine/investor_flow.h"
#include "engine/price_data.h"
#include "engine/verdict.h"
#include "market_data/stored_reader.h"
#include "platform/numfmt.h"
#include "screening/universe.h"

namespace holdings {
namespace {

// The text without one leading and one trailing line break.
std::string without_outer_breaks(std::string s) {
  // For a lone "\n" the first test empties the string, which is why the second checks for empty
  // again.
  if (!s.empty() && s.front() == '\n') s.erase(s.begin());
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

// ---------------------------------------------------------------- one stock

std::optional<CheckResult> check_stock(const CheckTarget& t) {
  std::optional<core::Date> stored_until;
  const core::PriceTable daily = [&] {
    market_data::StoredFallback fallback;
    core::PriceTable d = core::fetch_daily(t.code, CHECK_DAILY_YEARS);
    // Read while the fallback object is still in scope; the date outlives it in stored_until.
    stored_until = fallback.used_until();
    return d;
  }();
  // Leaves before anything reads the last close, which needs at least one bar.
  if (daily.empty()) return std::nullopt;
  const core::PriceTable weekly = core::fetch_weekly(daily);
  const core::PriceTable monthly = core::fetch_monthly(daily);

  CheckResult r;
  r.code = t.code;
  r.name = t.name.empty() ? t.code : t.name;
  r.category = t.category;
  r.price = daily.Close.back();

  analysis::Stages stages = analysis::read_stages(daily, weekly);
  // The texts are copied out now because `stages` is moved into read_stock further down.
  r.p_code = stages.position.code;
  r.p_desc = stages.position.desc;
  r.s_code = stages.signal.code;
  r.s_desc = stages.signal.desc;

  const core::StockCode code(t.code);
  const std::optional<core::Fundamentals> fundamentals = core::get_company_fundamentals(code);
  const std::optional<core::InvestorFlowTable> flows = [&] {
    market_data::StoredFallback fallback;
    auto f = core::get_foreign_trading(code, CHECK_FLOW_YEARS);
    // When both loads fell back, the older date wins: bars up to the 10th and flow up to the 8th
    // are reported as the 8th.
    if (auto until = fallback.used_until()) stored_until = stored_until ? std::min(*stored_until, *until) : *until;
    return f;
  }();
  if (stored_until) r.offline = market_data::offline_line(*stored_until);
  std::vector<std::string> themes;
  const screener::ThemeStockMap seeds = screener::_load_seed_stocks();
  // A stock without a seed entry goes on with an empty theme list.
  if (const screener::ThemeStock* filed = seeds.find(t.code)) themes.assign(filed->themes.begin(), filed->themes.end());

  // The full 100-point total goes into the blend here, unlike the screening run.
  analysis::ReadInputs in;
  // The inputs are pointers to locals of this function, which must stay alive until read_stock
  // returns. Missing fundamentals or flow are passed as null.
  in.daily = &daily;
  in.weekly = &weekly;
  in.monthly = &monthly;
  in.fundamentals = fundamentals ? &*fundamentals : nullptr;
  in.flow = flows ? &*flows : nullptr;
  in.themes = &themes;
  const analysis::Reading reading = analysis::read_stock(std::move(stages), in);
  r.verdict = reading.action();
  r.total100 = reading.full_score->total100;
  r.grade = reading.full_score->grade;
  return r;
}

// ---------------------------------------------------------------- the report

CheckReport build_check_report(std::vector<CheckResult> results, const std::vector<std::string>& errors, bool stopped,
                               core::Date today) {
  CheckReport rep;
  auto muted = [&rep](std::string text) { rep.pieces.push_back({std::move(text), {}}); };

  const std::string first = "===== 종목점검 · " + core::iso_date(today) + " =====";
  muted(first);
  rep.file_lines.push_back(first);

  if (stopped) {
    // Failed stocks count as checked: 7 results and 2 errors are reported as 9.
    const std::string notice = "\n※ 중지됨 — 나머지 종목은 점검하지 않았습니다. 지금까지 확인한 " +
                               std::to_string(results.size() + errors.size()) + "건만 표시합니다.\n";
    muted(notice);
    rep.file_lines.push_back(without_outer_breaks(notice));
  }

  // The stable sort keeps the incoming order among verdicts of equal priority. `results` is a
  // copy, so the caller's list stays as it was.
  std::stable_sort(results.begin(), results.end(), [](const CheckResult& a, const CheckResult& b) {
    return core::verdict_row(a.verdict).check_priority < core::verdict_row(b.verdict).check_priority;
  });

  // The notice says these stocks stand at the top, which holds only while signal verdicts have the
  // smallest check_priority values.
  const auto signalled = std::count_if(results.begin(), results.end(),
                                       [](const CheckResult& r) { return core::verdict_row(r.verdict).is_signal; });
  if (signalled > 0) {
    const std::string notice =
        "\n※ 매수·매도 신호가 있는 종목 " + std::to_string(signalled) + "건을 위쪽에 모았습니다.\n";
    muted(notice);
    rep.file_lines.push_back(without_outer_breaks(notice));
  }

  for (const CheckResult& r : results) {
    const std::string head = "\n[" + r.category + "] " + r.name + "(" + r.code + ")  현재가 " +
                             core::format_price(r.code, r.price) + "  판단: ";
    // A watchlist stock is not owned, so Hold is worded differently for it; the piece still
    // carries the Hold verdict and thus its colour.
    const std::string shown = (r.category == "관심" && r.verdict == core::VerdictAction::Hold)
                                  ? "관망"
                                  : std::string(core::to_text(r.verdict));
    const std::string tail = "   가격위치: " + r.p_code + " - " + r.p_desc + "\n   기술신호: " + r.s_code + " - " +
                             r.s_desc + "\n   도담점수: " + numfmt::format(r.total100, ".0f") + "/100 (" + r.grade +
                             "등급)\n" + (r.offline.empty() ? "" : "   ※ " + r.offline + "\n");
    muted(head);
    // The verdict is a piece of its own so that it alone is coloured.
    rep.pieces.push_back({shown + "\n", r.verdict});
    muted(tail);
    // `tail` always ends in a line break, which is dropped here. One entry therefore holds four
    // lines of text, or five with the offline line.
    rep.file_lines.push_back(head + shown + "\n" + tail.substr(0, tail.size() - 1));
  }

  // Errors come last, in the order given, and carry the extra line breaks only on screen.
  for (const std::string& line : errors) {
    muted("\n" + line + "\n");
    rep.file_lines.push_back(line);
  }
  return rep;
}

}  // namespace holdings
