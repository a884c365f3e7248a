/*
 * Turns a signal code into an action with its reason and score, and separately derives price
 * statistics from a daily table. Codes that call for no purchase return at once with a fixed text
 * and score. A buy code starts from a base score, then up to three evidence functions append
 * sentences to one shared Evidence. The number of those sentences moves the score, the score picks
 * the action, and the sentences themselves are joined into the reason. Missing numbers travel as
 * NaN and end as absent values or evidence not raised.
 */
#include "engine/verdict.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/indicators.h"
#include "platform/numfmt.h"

namespace core {

namespace {

std::optional<double> opt(double v) {
  return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A column the table lacks reads as NaN, so callers handle it like a missing cell. The row must be
// below t.size().
double column_value(const InvestorFlowTable& t, std::string_view column, size_t row) {
  if (!t.has(column)) return NaN;
  return (*t.column(column))[row];
}

// The lengths of both lists feed the score: each caution costs 10 points and each confirmation
// adds 8, so pushing another sentence changes the verdict and not just its text. The ratio is kept
// apart because it also caps the score.
struct Evidence {
  std::vector<std::string> cautions, confirmations;
  std::optional<double> risk_reward;
};

// Needs at least two rows, which final_verdict checks: the last gives the price and the n - 1
// before it give the levels.
void daily_evidence(const PriceTable& daily, const VerdictInputs& in, Evidence& ev) {
  const size_t n = daily.size();
  const double price = daily.Close.back();
  // Levels as they stood yesterday, measured against today's close. The whole table's swing
  // points serve: a swing point depends only on the bars of its window.
  const Levels lv = in.daily_swings ? detail::levels_from_swings(daily, *in.daily_swings, n - 1, price, 5)
                                    : detail::nearest_support_resistance_rows(daily, n - 1, price, 5);

  if (lv.resistance && *lv.resistance > price) {
    const double dist_pct = (*lv.resistance - price) / price * 100.0;
    // resist_near_pct is a fraction while dist_pct is in percent, hence the factor 100. With the
    // default 0.02 and a price of 10,000, a resistance at 10,150 (1.5%) is flagged and one at
    // 10,300 (3%) is not.
    if (dist_pct <= in.resist_near_pct * 100.0)
      ev.cautions.push_back("저항선 " + numfmt::format(*lv.resistance, ",.0f") + " 근접(+" +
                            numfmt::format(dist_pct, ".1f") + "%) — 돌파 확인 전 추격매수는 신중히");
  }

  if (lv.support && *lv.support < price) {
    const double risk = price - *lv.support;
    // With no resistance above the price, a gain of 20% stands in as the reward. Price 10,000,
    // support 9,500 and resistance 10,600 give 600 / 500 = 1.2, a caution; without the resistance
    // it is 2,000 / 500 = 4.
    const double reward = (lv.resistance && *lv.resistance > price) ? *lv.resistance - price : price * 0.2;
    if (risk > 0) {
      ev.risk_reward = reward / risk;
      if (*ev.risk_reward < 1.5)
        ev.cautions.push_back("손익비 1:" + numfmt::format(*ev.risk_reward, ".2f") +
                              " — 목표가(저항선)는 가깝고 손절폭(지지선)은 멀어 기대수익 대비 위험이 큼");
    }
  }

  const Rebound rb = recent_bounce_extent(daily, 20);
  if (rb.rally_pct && *rb.rally_pct >= in.rally_extended_pct)
    ev.cautions.push_back("최근 저점 대비 이미 +" + numfmt::format(*rb.rally_pct, ".0f") +
                          "% 급등한 상태 — 단기 되돌림 가능성 염두");

  if (n >= 200) {
    const auto ma200 = sma_last(daily.Close, 200);
    // The 2% margin keeps a price hovering just under the average from being flagged: with an
    // average of 10,000 the caution starts below 9,800.
    if (ma200 && price < *ma200 * 0.98) {
      const double dist_pct = (*ma200 - price) / price * 100.0;
      ev.cautions.push_back("200일선(" + numfmt::format(*ma200, ",.0f") + ") 아래(-" + numfmt::format(dist_pct, ".1f") +
                            "%) — 장기 추세는 아직 하락 국면");
    }
  }

  if (n >= 60) {
    const auto ma20 = sma_last(daily.Close, 20);
    const auto ma60 = sma_last(daily.Close, 60);
    if (ma20 && ma60) {
      // Both comparisons must point the same way. A mixed order, such as a price above the 20-day
      // average while that lies below the 60-day one, adds nothing to either list.
      if (price > *ma20 && *ma20 > *ma60) {
        ev.confirmations.push_back("주가>20일선>60일선 정배열 — 단중기 추세 양호");
      } else if (price < *ma20 && *ma20 < *ma60) {
        ev.cautions.push_back("주가<20일선<60일선 역배열 — 단중기 추세는 아직 하락 쪽");
      }
    }
  }

  if (n >= 35) {
    const MacdTail t = macd_tail(daily.Close, 12, 26, 9);
    const double m1 = t.line_before, m2 = t.line_last, s1 = t.signal_before, s2 = t.signal_last;
    const bool all = !std::isnan(m1) && !std::isnan(m2) && !std::isnan(s1) && !std::isnan(s2);
    // Only a cross on the last bar counts: the line was at or below its signal one bar earlier and
    // is above it now. A line that was already above gives no confirmation.
    if (all && m1 <= s1 && m2 > s2) ev.confirmations.push_back("MACD 골든크로스 발생 — 모멘텀이 막 상승 전환");
  }
}

void fundamentals_evidence(const Fundamentals& f, const VerdictInputs& in, Evidence& ev) {
  const std::optional<double> per = f.PER값;
  const bool expensive = f.text("PER비교").find("평균보다 비쌈") != std::string::npos;
  // A high PER and the comparison text lead to the same single caution, so a stock meeting both
  // loses 10 points, not 20. The comparison text can raise it without a PER number, which is why
  // the detail has a fallback wording.
  if ((per && *per >= in.per_high_threshold) || expensive) {
    const std::string detail = per ? "PER " + numfmt::format(*per, ".0f") + "배" : std::string("PER 고평가");
    ev.cautions.push_back("밸류에이션 부담(" + detail + ") — 미래 성장을 상당 부분 선반영한 가격일 수 있음");
  }

  const std::string warning = f.text("재무경고");
  if (!warning.empty()) ev.cautions.push_back(warning);

  if (f.매출성장률값 && *f.매출성장률값 < 0)
    ev.cautions.push_back("매출 역성장(전년비 " + f.text("매출성장률") + ") — 성장성 둔화 신호");
}

void flow_evidence(const InvestorFlowTable& t, Evidence& ev) {
  const size_t n = t.size();
  double f_sum = 0, i_sum = 0;
  // The last rows are taken as the latest days. The test on n keeps the unsigned subtraction from
  // wrapping when there are fewer than five.
  for (size_t r = n >= 5 ? n - 5 : 0; r < n; ++r) {
    const double f = column_value(t, "외국인순매매량", r);
    const double i = column_value(t, "기관순매매량", r);
    if (!std::isnan(f)) f_sum += f;
    if (!std::isnan(i)) i_sum += i;
  }
  // The sums must have strictly opposite signs. A missing column leaves its sum at 0, so neither
  // branch fires.
  if (i_sum > 0 && f_sum < 0) {
    ev.cautions.push_back("수급 엇갈림: 최근 5일 기관 순매수 " + numfmt::format(i_sum, "+,.0f") +
                          "주 vs 외국인 순매도 " + numfmt::format(f_sum, "+,.0f") + "주 — 외국인 동반 매수 확인 필요");
  } else if (f_sum > 0 && i_sum < 0) {
    ev.cautions.push_back("수급 엇갈림: 최근 5일 외국인 순매수 " + numfmt::format(f_sum, "+,.0f") +
                          "주 vs 기관 순매도 " + numfmt::format(i_sum, "+,.0f") + "주 — 기관 동반 매수 확인 필요");
  }

  if (n >= 3) {
    double total = 0;
    bool all_buying = true;
    for (size_t r = n - 3; r < n; ++r) {
      const double f = column_value(t, "외국인순매매량", r);
      // NaN > 0 is false, so a missing day breaks the streak, and a NaN total is never printed.
      all_buying = all_buying && f > 0;
      total += f;
    }
    if (all_buying)
      ev.confirmations.push_back("외국인 최근 3거래일 연속 순매수(합계 " + numfmt::format(std::trunc(total), "+,d") +
                                 "주) — 수급이 매수 신호를 뒷받침");
  }
}

}  // namespace

Verdict final_verdict(std::string_view s4_code, const SignalSet& /*s4_signals*/, const VerdictInputs& in) {
  const std::optional<SignalCode> signal = signal_code(s4_code);
  if (signal == SignalCode::Warning)
    return {VerdictAction::Reduce,
            "하락 다이버전스 발생 → 추세가 끝나가는지 점검 필요, 일부 매도 후 나머지 물량 유지 고려", 0};
  if (signal == SignalCode::Breakdown)
    return {VerdictAction::Wait, "저점 방어에 실패 → 매수는 보류하고 추가 하락 여부를 관망", 10};
  if (signal == SignalCode::Watch)
    return {VerdictAction::Hold, "뚜렷한 매수·매도 신호가 없는 상태 → 기존 물량을 유지하며 대기", 50};
  if (!is_buy_signal(signal)) return {VerdictAction::Undecided, "알고리즘 신호를 판정하지 못했습니다", 50};

  const bool breakout = signal == SignalCode::Breakout;
  // The base already reaches the buy limit of 60. A breakout can take one caution and stay there
  // (70 - 10 = 60), while a rebound with one caution drops to 50.
  const double base = breakout ? 70 : 60;
  std::string reason = breakout ? "거래량을 동반한 슈팅으로 고점/저항 돌파 → 추격 매수(물량 증대) 고려"
                                : "지지선을 지지받고 반등 발생 → 추격 매수(물량 증대) 고려";

  // The order of these calls is the order of the sentences in the reason. An input that is absent
  // or too short is passed over and leaves the score alone.
  Evidence ev;
  if (in.daily && in.daily->size() >= 2) daily_evidence(*in.daily, in, ev);
  if (in.fundamentals && !in.fundamentals->empty()) fundamentals_evidence(*in.fundamentals, in, ev);
  if (in.foreign_daily && !in.foreign_daily->empty()) flow_evidence(*in.foreign_daily, ev);

  double score =
      base + 8.0 * static_cast<double>(ev.confirmations.size()) - 10.0 * static_cast<double>(ev.cautions.size());
  // Clamping comes before the cap below, and 59 is just under the limit for the plain buy label. A
  // breakout with three confirmations and a poor ratio as its one caution scores 70 + 24 - 10 = 84
  // and ends at 59.
  score = std::clamp(score, 0.0, 100.0);
  // A poor reward-to-risk never reaches the plain buy label, whatever confirms it.
  if (ev.risk_reward && *ev.risk_reward < 1.5) score = std::min(score, 59.0);

  if (!ev.confirmations.empty()) reason += "\n  ✓ 확인: " + join(ev.confirmations, " / ");
  if (!ev.cautions.empty()) reason += "\n  ⚠ 주의: " + join(ev.cautions, " / ");

  VerdictAction action;
  if (score >= 60) {
    action = VerdictAction::Buy;
  } else if (score >= 35) {
    action = VerdictAction::BuyCaution;
  } else {
    action = VerdictAction::Wait;
    reason += "\n  → 위험 요소가 다수 겹쳐 신호 강도 대비 진입 근거가 약함";
  }
  return {action, std::move(reason), score};
}

InfoMap get_price_stats(const PriceTable& daily) {
  if (daily.empty()) throw std::invalid_argument("가격 통계를 낼 일봉 데이터가 없습니다");
  const size_t n = daily.size();
  const double price = daily.Close[n - 1];
  const double prev = n >= 2 ? daily.Close[n - 2] : NaN;

  InfoMap m;
  m.set("현재가", opt(price));
  const double change = price - prev;
  m.set("전일대비", opt(change));
  // With a single row prev is NaN, which passes the test against 0; the NaN result then becomes
  // absent through opt. A previous close of 0 is caught here because it would divide by zero.
  m.set("등락률", prev != 0 ? opt(change / prev * 100.0) : std::nullopt);

  const size_t from = n > 252 ? n - 252 : 0;
  double hi = NaN, lo = NaN;
  for (size_t i = from; i < n; ++i) {
    // The negated comparison is true while hi is still NaN, so the first real value is taken; a
    // plain "greater than hi" would never start. If all values are missing, hi stays NaN and is
    // stored as absent.
    if (!std::isnan(daily.High[i]) && !(hi >= daily.High[i])) hi = daily.High[i];
    if (!std::isnan(daily.Low[i]) && !(lo <= daily.Low[i])) lo = daily.Low[i];
  }
  m.set("52주최고", opt(hi));
  m.set("52주최저", opt(lo));
  const double volume = daily.Volume[n - 1];
  m.set("거래량", opt(volume));
  m.set("거래대금", opt(volume * price));

  for (const auto& [key, bars] :
       {std::pair<const char*, size_t>{"수익률_1M", 21}, {"수익률_3M", 63}, {"수익률_6M", 126}, {"수익률_1Y", 252}}) {
    std::optional<double> ret;
    // The base row is n - 1 - bars, so 21 bars back needs 22 rows; with fewer the index would wrap
    // below zero. A base of 10,000 and a price of 11,000 give 10.
    if (n > bars) {
      const double base = daily.Close[n - 1 - bars];
      if (base != 0) ret = opt((price / base - 1.0) * 100.0);
    }
    // Stored even when absent, so the map has the same keys in the same order for any table
    // length.
    m.set(key, ret);
  }
  return m;
}

}  // namespace core
