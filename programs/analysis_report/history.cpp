/*
 * Renders an already computed signal history, either as one JSON object or as a Korean text
 * report. Both forms follow the same links: a call holds an index into the replayed days, and a
 * day holds its row in the daily table. The table passed in must therefore be the one the history
 * was computed from. Returns stay fractions until they are written here, where they become
 * percentages.
 */
#include "programs/analysis_report/history.h"

#include <cmath>

#include "platform/numfmt.h"

namespace core {
namespace {

using json = nlohmann::ordered_json;

json pct(const std::optional<double>& v) {
  // Scales a fraction to percent, 0.05 giving 5. Absent, NaN and infinite values all become null,
  // as JSON has no notation for them.
  return v && std::isfinite(*v) ? json(*v * 100.0) : json(nullptr);
}
json number(const std::optional<double>& v) {
  // Unlike pct, leaves the scale alone: used for prices and for up_20_share, which stays a
  // fraction such as 0.6.
  return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}

const char* touch_key(analysis::Touch t) {
  switch (t) {
    case analysis::Touch::Resistance:
      return "resistance";
    case analysis::Touch::Support:
      return "support";
    case analysis::Touch::Both:
      return "both";
    case analysis::Touch::None:
      break;
  }
  // No touch has no key; history_json tests for this null pointer and writes a JSON null instead.
  return nullptr;
}

const char* touch_text(analysis::Touch t) {
  switch (t) {
    case analysis::Touch::Resistance:
      return "저항선";
    case analysis::Touch::Support:
      return "지지선";
    case analysis::Touch::Both:
      return "같은 날 둘 다";
    case analysis::Touch::None:
      break;
  }
  return "-";
}

json quartiles_json(const analysis::Quartiles& q) {
  return {{"count", q.count}, {"q1", pct(q.q1)}, {"median", pct(q.median)}, {"q3", pct(q.q3)}};
}

json summary_json(const std::vector<analysis::SummaryRow>& rows) {
  json out = json::array();
  for (const auto& r : rows)
    out.push_back({{"key", r.key},
                   {"calls", r.calls},
                   {"with_20", r.with_20},
                   {"up_20_share", number(r.up_20_share)},
                   {"return_5_pct", quartiles_json(r.return_5)},
                   {"return_20_pct", quartiles_json(r.return_20)},
                   {"return_60_pct", quartiles_json(r.return_60)},
                   {"median_drop_20_pct", pct(r.median_drop_20)},
                   {"pending_60", r.pending_60}});
  return out;
}

std::string pct_text(const std::optional<double>& v) {
  // The sign is printed for gains too: 0.123 becomes "+12.3%".
  return v ? numfmt::format(*v * 100.0, "+.1f") + "%" : std::string("-");
}

std::string share_text(const std::optional<double>& v) {
  // The % format does the scaling itself, so the fraction is passed as it is: 0.62 becomes "62%".
  return v ? numfmt::format(*v, ".0%") : std::string("-");
}

std::string quartiles_text(const analysis::Quartiles& q) {
  // The median decides whether there is anything to show. Once it exists, a missing quartile turns
  // into "-" on its own inside the brackets.
  if (!q.median) return "-";
  return pct_text(q.median) + " (" + pct_text(q.q1) + " ~ " + pct_text(q.q3) + ")";
}

}  // namespace

nlohmann::ordered_json history_json(const std::string& code, const std::string& name, const PriceTable& daily,
                                    const analysis::SignalHistory& h) {
  json j;
  j["code"] = code;
  j["name"] = name;
  j["date"] = daily.empty() ? json(nullptr) : json(iso_date(daily.dates.back()));
  json days = json::array();
  for (const auto& d : h.days)
    days.push_back({{"date", iso_date(d.date)},
                    {"stage3", d.stage3},
                    {"stage4", d.stage4},
                    {"action", d.action},
                    {"score", d.score},
                    {"price_action", d.price_action}});
  j["days"] = std::move(days);
  json calls = json::array();
  for (const auto& c : h.calls) {
    // c.day is a position in h.days, not a row of the price table; the table row is d.row, used
    // for the close below. Mixing the two would pair a call with another day's price.
    const auto& d = h.days[c.day];
    const char* touch = touch_key(c.first_touch);
    calls.push_back({{"date", iso_date(d.date)},
                     {"action", d.action},
                     {"score", d.score},
                     {"stage3", d.stage3},
                     {"stage4", d.stage4},
                     {"close", number(daily.Close[d.row])},
                     {"support", number(d.support)},
                     {"resistance", number(d.resistance)},
                     {"return_5_pct", pct(c.return_5)},
                     {"return_20_pct", pct(c.return_20)},
                     {"return_60_pct", pct(c.return_60)},
                     {"max_drop_20_pct", pct(c.max_drop_20)},
                     {"first_touch", touch ? json(touch) : json(nullptr)}});
  }
  j["calls"] = std::move(calls);
  // The same rows grouped two ways, by verdict and by signal, so both lists share one layout.
  j["summary"] = {{"by_action", summary_json(h.by_action)}, {"by_signal", summary_json(h.by_signal)}};
  return j;
}

std::string history_text(const std::string& code, const std::string& name, const PriceTable& daily,
                         const analysis::SignalHistory& h) {
  const std::string rule(70, '=');
  const std::string title = name.empty() ? code : name + "(" + code + ")";
  std::string r;
  auto line = [&r](const std::string& s) {
    r += s;
    r += '\n';
  };
  line(rule);
  // The base date is the table's last bar; an empty table has none, so that part of the title is
  // left out.
  line(" 신호 이력 - " + title + (daily.empty() ? std::string() : "   기준일: " + iso_date(daily.dates.back())));
  line(rule);
  // Testing for no days first keeps front() and back() below from being called on an empty vector.
  // The section headings further down are printed in either case.
  if (h.days.empty()) {
    line("일봉이 " + std::to_string(analysis::HISTORY_MIN_BARS) +
         "개 이상 있어야 지난 판정을 다시 계산할 수 있습니다.");
  } else {
    line("대상 기간: " + iso_date(h.days.front().date) + " ~ " + iso_date(h.days.back().date) + " (" +
         std::to_string(h.days.size()) + "거래일), 판정·신호가 바뀐 날 " + std::to_string(h.calls.size()) + "번");
  }
  // Appends to r through line, so the order of the two calls below is the order of the sections in
  // the report.
  auto summary = [&](const char* head, const std::vector<analysis::SummaryRow>& rows) {
    line("");
    line(head);
    for (const auto& s : rows) {
      line("   - " + s.key + ": " + std::to_string(s.calls) + "건, 20일 후 상승 " + share_text(s.up_20_share) + " (" +
           std::to_string(s.with_20) + "건 중), 60일 결과 미도래 " + std::to_string(s.pending_60) + "건");
      line("     수익률 중앙값(사분위) 5일 " + quartiles_text(s.return_5) + " / 20일 " + quartiles_text(s.return_20) +
           " / 60일 " + quartiles_text(s.return_60) + ", 20일 내 최대낙폭 중앙값 " + pct_text(s.median_drop_20));
    }
  };
  summary("[판정별 요약]", h.by_action);
  summary("[신호별 요약]", h.by_signal);
  line("");
  line("[판정·신호가 바뀐 날] 날짜 | 판정 | 신호 | 5일 | 20일 | 60일 | 20일 내 최대낙폭 | 먼저 닿은 선");
  for (const auto& c : h.calls) {
    // Same lookup as in history_json: the call supplies the outcomes, its day the date, verdict
    // and signal.
    const auto& d = h.days[c.day];
    line("   " + iso_date(d.date) + " | " + d.action + " | " + d.stage4 + " | " + pct_text(c.return_5) + " | " +
         pct_text(c.return_20) + " | " + pct_text(c.return_60) + " | " + pct_text(c.max_drop_20) + " | " +
         touch_text(c.first_touch));
  }
  line("");
  line(std::string("※ ") + analysis::HISTORY_DISCLAIMER);
  line(rule);
  return r;
}

}  // namespace core
