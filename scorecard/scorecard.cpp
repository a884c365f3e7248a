/*
 * Turns price bars, a position code and optional company data into points, each with a Korean
 * sentence, and sums them into a score out of 100. full_score runs price_action_score first for
 * the five bar-based items (60 points), then adds the fundamentals, theme and investor-flow items
 * (40 points) and grades the sum. An item whose input is missing or too short gets half its
 * maximum, so a gap neither rewards nor punishes a stock. blended_action is a separate last step
 * that mixes a finished score with a verdict score and picks the action label. The functions share
 * no state and depend on their arguments alone.
 */
#include "scorecard/scorecard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/numfmt.h"

namespace dodam {
namespace {

// Marks a risk-reward ratio that cannot be formed; score_risk_reward turns it into neutral points.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Python-style round(x, 1): the correctly rounded decimal, exact ties to even.
double round1(double v) {
  // NaN and infinity skip the text round trip and come back unchanged.
  if (!std::isfinite(v)) return v;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return std::strtod(buf, nullptr);
}

// Mean of the n values ending at index `end`; NaN when the window is incomplete or holds a gap.
double sma_at(const std::vector<double>& v, size_t end, size_t n) {
  // The last test keeps the unsigned start index from wrapping: end 8 with n 10 would need an
  // index of -1.
  if (n == 0 || end >= v.size() || end + 1 < n) return core::NaN;
  double sum = 0;
  for (size_t i = end + 1 - n; i <= end; ++i) {
    if (std::isnan(v[i])) return core::NaN;
    sum += v[i];
  }
  return sum / static_cast<double>(n);
}

// A text of blanks alone becomes empty, which to_number then reports as no number.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// `what` must not be empty: an empty pattern is found at every pass and the loop would not end.
std::string remove_all(std::string s, std::string_view what) {
  for (size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
  return s;
}

// A whole text read as a number (blanks around allowed), or nothing.
std::optional<double> to_number(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so the number must reach the end of the
  // text: "12.5" passes, "12.5x" does not.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string f(double v, std::string_view pattern) {
  return numfmt::format(v, pattern);
}

}  // namespace

// The pointers lead into this object, so the list must not outlive it.
std::vector<std::pair<std::string_view, const ItemScore*>> PriceActionScore::items() const {
  return {{KEY_MONTHLY, &monthly_trend},
          {KEY_WEEKLY, &weekly_trend},
          {KEY_ENTRY, &entry_position},
          {KEY_VOLUME, &volume},
          {KEY_RISK_REWARD, &risk_reward}};
}

// As above, the pointers are good only while this object lives. The raw sum, total and grade are
// not items and are left out.
std::vector<std::pair<std::string_view, const ItemScore*>> FullScore::items() const {
  return {{KEY_MONTHLY, &monthly_trend},    {KEY_WEEKLY, &weekly_trend},
          {KEY_ENTRY, &entry_position},     {KEY_VOLUME, &volume},
          {KEY_RISK_REWARD, &risk_reward},  {KEY_FUNDAMENTALS, &fundamentals},
          {KEY_INDUSTRY, &industry_growth}, {KEY_FLOW, &foreign_flow}};
}

ScorecardLevels scorecard_levels(const core::PositionLevels& levels) {
  auto pick = [](const std::optional<double>& daily, const std::optional<double>& weekly) {
    // A daily level of 0 counts as absent. The weekly level is passed on as it is, present or not.
    return daily && *daily != 0 ? daily : weekly;
  };
  return {pick(levels.daily_support, levels.weekly_support), pick(levels.daily_resistance, levels.weekly_resistance)};
}

ItemScore score_monthly_trend(const core::PriceTable& monthly) {
  const size_t n = monthly.size();
  // Thirteen bars are the least that hold both the last close and the one twelve months before it,
  // c[n - 13].
  if (n < 13) return {7.5, "월봉 데이터 부족 — 중립 처리"};
  const auto& c = monthly.Close;
  double now = c[n - 1], year_ago = c[n - 13];
  // A zero close a year ago would divide by zero, so it counts as no change. From 100 to 125 is
  // +25, which with a rising average earns 15 points.
  double change = year_ago == 0 ? 0.0 : (now - year_ago) / year_ago * 100;
  double ma_last = sma_at(c, n - 1, 10), ma_prev = sma_at(c, n - 2, 10);
  bool rising = ma_last > ma_prev;  // a missing value compares false
  if (change >= 20 && rising)
    return {15, "12개월 전 대비 +" + f(change, ".0f") + "%, 10개월선 상승 — 뚜렷한 장기 상승추세"};
  if (change >= 0 && rising) return {11, "12개월 전 대비 " + f(change, "+.0f") + "%, 10개월선 상승 — 상승추세 진행 중"};
  if (change >= 0)
    return {7, "12개월 전 대비 " + f(change, "+.0f") + "%지만 10개월선은 아직 하락 — 추세 전환 초기 가능성"};
  // Once the change is negative the average no longer matters: -20 still gets 4 points, anything
  // lower gets 1.
  if (change >= -20) return {4, "12개월 전 대비 " + f(change, ".0f") + "% — 장기 조정 국면"};
  return {1, "12개월 전 대비 " + f(change, ".0f") + "% — 장기 하락추세"};
}

std::pair<int, std::string> weinstein_stage(const core::PriceTable& weekly) {
  const size_t n = weekly.size();
  if (n < 32) return {0, "데이터 부족"};
  const auto& c = weekly.Close;
  double now = c[n - 1];
  double ma_now = sma_at(c, n - 1, 30);
  // With 32 to 34 bars, or a gap in the earlier window, the average is compared with itself and
  // reads as flat, which leaves only stages 3 and 1.
  double ma_before = ma_now;
  if (n >= 35) {
    // The 30-week average as it stood four bars before the last one.
    double v = sma_at(c, n - 5, 30);
    if (!std::isnan(v)) ma_before = v;
  }
  if (std::isnan(ma_now)) return {0, "데이터 부족"};
  // A move within 0.1% counts as flat: from an earlier average of 100, only a value above 100.1 is
  // rising and only one below 99.9 is falling.
  bool rising = ma_now > ma_before * 1.001;
  bool falling = ma_now < ma_before * 0.999;
  // A close exactly on the average counts as below it.
  bool above = now > ma_now;
  if (above && rising) return {2, "30주선 위 + 상승 — 2단계(상승)"};
  if (!above && falling) return {4, "30주선 아래 + 하락 — 4단계(하락)"};
  if (above) return {3, "30주선 위지만 평탄/하락 전환 — 3단계(천장)"};
  return {1, "30주선 아래지만 평탄 — 1단계(바닥, 관심등록)"};
}

ItemScore score_weekly_trend(const core::PriceTable& weekly) {
  auto [stage, text] = weinstein_stage(weekly);
  // Points do not follow the stage number: stage 2 is best, then 1, 3 and 4. Stage 0 means no
  // stage could be told and gets 7.5, half of 15.
  double points = 7.5;
  switch (stage) {
    case 2:
      points = 15;
      break;
    case 1:
      points = 7;
      break;
    case 3:
      points = 4;
      break;
    case 4:
      points = 0;
      break;
    default:
      points = 7.5;
      break;
  }
  return {points, std::move(text)};
}

ItemScore score_entry_position(std::string_view p_code) {
  const std::optional<core::PositionCode> code = core::position_code(p_code);
  // A code that position_code does not recognise is not an error here; it gets the middle of the
  // 10 points.
  if (!code) return {5, "판정 불가 — 중립"};
  switch (*code) {
    case core::PositionCode::NewHigh:
      return {9, "신고가권 — 돌파 초입일 수 있음(추격 여부는 거래량으로 확인)"};
    case core::PositionCode::Support:
      return {10, "지지선 근처 — 눌림목 매수 후보"};
    case core::PositionCode::Neutral:
      return {6, "지지·저항 사이 — 특별히 좋은 자리는 아님"};
    case core::PositionCode::Mixed:
      return {5, "지지·저항이 모두 가까움 — 저항 돌파 확인 전엔 신중"};
    case core::PositionCode::Resistance:
      return {2, "저항선 근처 — 추격매수 자제"};
  }
  // Covers a code value that the switch does not list.
  return {5, "판정 불가 — 중립"};
}

ItemScore score_volume(const core::PriceTable& daily) {
  const size_t n = daily.size();
  // Twenty bars for the average plus the last bar, which is the one being judged.
  if (n < 21) return {5, "데이터 부족 — 중립 처리"};
  // Mean of the 20 bars before the last, gaps skipped.
  double sum = 0;
  int count = 0;
  for (size_t i = n - 21; i < n - 1; ++i)
    if (!std::isnan(daily.Volume[i])) {
      sum += daily.Volume[i];
      ++count;
    }
  // With no usable volume the average is NaN, which fails `avg > 0` below just as zero does.
  double avg = count ? sum / count : core::NaN;
  double today_volume = daily.Volume[n - 1];
  // A missing average or a missing volume today is as unusable as a zero average.
  if (!(avg > 0) || std::isnan(today_volume)) return {5, "거래량 데이터 이상 — 중립 처리"};

  double ratio = today_volume / avg;
  double open = daily.Open[n - 1], close = daily.Close[n - 1], high = daily.High[n - 1], low = daily.Low[n - 1];
  // A close equal to the open is not rising.
  bool rising = close > open;
  // Place of the close in the day's range, 0 at the low and 1 at the high: low 100, high 110 and
  // close 108 give 0.8. A bar without range would divide by zero, so it takes the middle and never
  // counts as near the high.
  double close_pos = high == low ? 0.5 : (close - low) / (high - low);
  bool near_high = close_pos >= 0.7;
  std::string head = "오늘 거래량이 20일 평균의 " + f(ratio, ".1f") + "배";
  // The branches run from strict to loose, so each one relies on the earlier ones having failed.
  // Heavy volume without a rising bar scores 2, as low as hardly any volume.
  if (ratio >= 1.5 && rising && near_high) return {10, head + " + 양봉·고가권 마감 — 매집 가능성"};
  if (ratio >= 1.5 && rising) return {7, head + "(양봉이지만 고가권 마감은 아님) — 매집 가능성, 확정적이지는 않음"};
  if (ratio >= 1.5)
    return {2,
            head + "지만 음봉(시가 " + f(open, ",.0f") + ">종가 " + f(close, ",.0f") + ") — 매도 물량일 수 있어 주의"};
  if (ratio >= 1.2) return {rising ? 6.0 : 3.0, head + " — 다소 증가(" + (rising ? "양봉" : "음봉") + ")"};
  if (ratio >= 0.8) return {5, head + " — 평이"};
  return {2, head + " — 관심 저조"};
}

// With price 100, support 95 and resistance 115 the risk is 5 and the reward 15, a ratio of 3.
// Without levels the stop is 93 and the target 120, so the ratio is 20 / 7, about 2.9.
double risk_reward_ratio(const core::PriceTable& daily, std::optional<double> support,
                         std::optional<double> resistance) {
  if (daily.empty()) return kInf;
  double price = daily.Close.back();
  // A support at or above the price cannot serve as a stop, nor a resistance at or below it as a
  // target; the percentage then takes its place.
  double stop = support && *support < price ? *support : price * 0.93;
  double target = resistance && *resistance > price ? *resistance : price * 1.2;
  double risk = price - stop;
  // Both ways of choosing the stop put it below a positive price, so this catches a price of zero
  // or less.
  if (risk <= 0) return kInf;
  return (target - price) / risk;
}

ItemScore score_risk_reward(const core::PriceTable& daily, std::optional<double> support,
                            std::optional<double> resistance) {
  double ratio = risk_reward_ratio(daily, support, resistance);
  // Must come before the thresholds, since infinity would pass `ratio >= 3` and earn full points.
  if (std::isinf(ratio) && ratio > 0) return {5, "손절폭 계산 불가 — 중립 처리"};
  std::string head = "손익비 1:" + f(ratio, ".1f");
  if (ratio >= 3) return {10, head + " — 매우 우수"};
  if (ratio >= 2) return {8, head + " — 양호(책 기준 충족)"};
  if (ratio >= 1.5) return {6, head + " — 보통"};
  if (ratio >= 1) return {3, head + " — 미흡"};
  return {0, head + " — 불리(손실이 기대수익보다 큼)"};
}

PriceActionScore price_action_score(const core::PriceTable& daily, const core::PriceTable& weekly,
                                    const core::PriceTable& monthly, std::string_view p_code,
                                    std::optional<double> support, std::optional<double> resistance) {
  PriceActionScore r;
  r.monthly_trend = score_monthly_trend(monthly);
  r.weekly_trend = score_weekly_trend(weekly);
  r.entry_position = score_entry_position(p_code);
  r.volume = score_volume(daily);
  r.risk_reward = score_risk_reward(daily, support, resistance);
  // The maxima are 15 + 15 + 10 + 10 + 10 = 60, the divisor used below.
  double raw =
      r.monthly_trend.points + r.weekly_trend.points + r.entry_position.points + r.volume.points + r.risk_reward.points;
  r.raw60 = round1(raw);
  // Scaled from the unrounded sum, so rounding happens once: 47.5 gives 79.1666… and then 79.2.
  r.score100 = round1(raw / 60 * 100);
  return r;
}

// Each lower bound belongs to its grade: 75 is a B, 74.9 a C.
std::string grade_of(double score100) {
  if (score100 >= 85) return "A";
  if (score100 >= 75) return "B";
  if (score100 >= 65) return "C";
  return "D";
}

ItemScore score_fundamentals(const core::Fundamentals* fundamentals) {
  // The null test must come first, as empty() is called through the pointer.
  if (!fundamentals || fundamentals->empty()) return {10, "재무 데이터 없음 — 중립 처리"};
  const core::Fundamentals& fd = *fundamentals;
  double points = 10;
  std::vector<std::string> notes;

  std::string rg = fd.text("매출성장률");
  if (!rg.empty()) {
    // "+12.5%" is read as 12.5 and adds 5 points, while the note keeps the text as given. A text
    // that is no number, or a growth from 0 up to 10, changes nothing.
    if (auto v = to_number(remove_all(remove_all(rg, "%"), "+"))) {
      if (*v >= 10) {
        points += 5;
        notes.push_back("매출성장률 " + rg);
      } else if (*v < 0) {
        points -= 5;
        notes.push_back("매출 역성장(" + rg + ")");
      }
    }
  }
  std::string om = fd.text("영업이익률");
  // A lone dash is treated as no value, as for PER below.
  if (!om.empty() && om != "-") {
    if (auto v = to_number(remove_all(om, "%"))) {
      if (*v >= 10) {
        points += 3;
        notes.push_back("영업이익률 " + om);
      } else if (*v < 0) {
        points -= 3;
        notes.push_back("영업적자");
      }
    }
  }
  std::string per = fd.text("PER");
  if (!per.empty() && per != "-") {
    // The thousands comma has to go because strtod would stop at it and to_number would reject the
    // text: "1,234배" becomes 1234. A high PER only costs points; a low one earns none.
    if (auto v = to_number(remove_all(remove_all(per, "배"), ","))) {
      if (*v >= 50) {
        points -= 3;
        notes.push_back("PER " + f(*v, ".0f") + "배(밸류 부담)");
      }
    }
  }
  // The lower bound can take effect: all three deductions give 10 - 5 - 3 - 3 = -1, which becomes
  // 0. The highest reachable sum is 18.
  points = std::clamp(points, 0.0, 20.0);
  return {points, notes.empty() ? "특이사항 없음" : join(notes, "; ")};
}

ItemScore score_industry_growth(const std::vector<std::string>& themes) {
  if (themes.empty()) return {5, "고정 성장테마(AI/반도체/로봇·자동화/원전·전력인프라/바이오·헬스케어) 밖 — 중립"};
  // Byte order of UTF-8 is code-point order.
  std::vector<std::string> sorted = themes;
  // unique drops only neighbouring duplicates, so the list must be sorted first.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Points do not grow with the number of themes; one is enough for the full 10.
  return {10, "성장산업 테마(" + join(sorted, ", ") + ") 해당"};
}

ItemScore score_foreign_flow(const core::InvestorFlowTable* flow) {
  if (!flow || flow->empty()) return {5, "국내 종목이 아니거나 데이터 없음 — 중립 처리"};
  const size_t n = flow->size();
  // A column shorter than the table reads as missing values.
  auto at = [](const std::vector<double>& col, size_t i) { return i < col.size() ? col[i] : core::NaN; };
  // The end of the table is taken as the most recent days. The size test keeps the unsigned
  // subtraction from wrapping on short tables.
  const size_t long_from = n > 20 ? n - 20 : 0;
  const size_t recent_from = n > 5 ? n - 5 : 0;

  // Missing days add nothing, so a column without values sums to 0 and triggers none of the
  // signals below.
  double f_sum = 0, i_sum = 0;
  for (size_t r = recent_from; r < n; ++r) {
    double fv = at(flow->외국인순매매량, r), iv = at(flow->기관순매매량, r);
    if (!std::isnan(fv)) f_sum += fv;
    if (!std::isnan(iv)) i_sum += iv;
  }
  int buy_days = 0;
  for (size_t r = long_from; r < n; ++r)
    if (at(flow->외국인순매매량, r) > 0) ++buy_days;
  // A missing day is not a buying day but still counts in the divisor. The divisor is the number
  // of rows really looked at, at least 1: 4 buying days in 8 rows give 0.5.
  double buy_share = static_cast<double>(buy_days) / static_cast<double>(n - long_from);

  double hold_trend = 0;
  if (flow->has("외국인보유율")) {
    // The trend is the last present value less the first within the window, so gaps at either end
    // do not lose it: 30.1 to 30.8 is +0.7.
    std::optional<double> first, last;
    int values = 0;
    for (size_t r = long_from; r < n; ++r) {
      double v = flow->외국인보유율[r];
      if (std::isnan(v)) continue;
      if (!first) first = v;
      last = v;
      ++values;
    }
    if (values >= 2) hold_trend = *last - *first;
  }

  double points = 5;
  std::vector<std::string> notes;
  // A sum of exactly 0 on either side matches none of the three cases and leaves the points alone.
  if (f_sum > 0 && i_sum > 0) {
    points += 3;
    notes.push_back("최근 5일 외국인·기관 동반 순매수");
  } else if (f_sum < 0 && i_sum < 0) {
    points -= 3;
    notes.push_back("최근 5일 외국인·기관 동반 순매도");
  } else if ((f_sum > 0 && i_sum < 0) || (f_sum < 0 && i_sum > 0)) {
    points -= 2;
    notes.push_back("최근 5일 수급 엇갈림");
  }
  std::string days = std::to_string(buy_days);
  // 14 of 20 days reach 0.7 and add 3. A share between 0.2 and 0.5 gives neither points nor a
  // note.
  if (buy_share >= 0.7) {
    points += 3;
    notes.push_back("최근 20일 중 " + days + "일 외국인 순매수 — 꾸준한 매집");
  } else if (buy_share >= 0.5) {
    points += 1;
    notes.push_back("최근 20일 중 " + days + "일 외국인 순매수");
  } else if (buy_share <= 0.2) {
    points -= 2;
    notes.push_back("최근 20일 중 " + days + "일만 외국인 순매수 — 이탈 우려");
  }
  if (hold_trend >= 0.5) {
    points += 2;
    notes.push_back("외국인보유율 " + f(hold_trend, "+.1f") + "%p 상승(20일)");
  } else if (hold_trend <= -0.5) {
    points -= 2;
    notes.push_back("외국인보유율 " + f(hold_trend, "+.1f") + "%p 하락(20일)");
  }
  // Both bounds can take effect: the bonuses reach 5 + 3 + 3 + 2 = 13 and the deductions 5 - 3 - 2
  // - 2 = -2.
  points = std::clamp(points, 0.0, 10.0);
  return {points, notes.empty() ? "뚜렷한 수급 신호 없음" : join(notes, "; ")};
}

FullScore full_score(const core::PriceTable& daily, const core::PriceTable& weekly, const core::PriceTable& monthly,
                     std::string_view p_code, std::optional<double> support, std::optional<double> resistance,
                     const core::Fundamentals* fundamentals, const std::vector<std::string>& themes,
                     const core::InvestorFlowTable* flow) {
  PriceActionScore pa = price_action_score(daily, weekly, monthly, p_code, support, resistance);
  FullScore r;
  // The items are moved out of `pa`, so their texts must not be read from it afterwards; its plain
  // numbers stay usable.
  r.monthly_trend = std::move(pa.monthly_trend);
  r.weekly_trend = std::move(pa.weekly_trend);
  r.entry_position = std::move(pa.entry_position);
  r.volume = std::move(pa.volume);
  r.risk_reward = std::move(pa.risk_reward);
  r.raw60 = pa.raw60;
  r.fundamentals = score_fundamentals(fundamentals);
  r.industry_growth = score_industry_growth(themes);
  r.foreign_flow = score_foreign_flow(flow);
  // For example 47.5 + 13 + 10 + 8 = 78.5, a B. The grade is taken from this sum, not from the
  // rounded total.
  double total = pa.raw60 + r.fundamentals.points + r.industry_growth.points + r.foreign_flow.points;
  r.total100 = round1(total);
  r.grade = grade_of(total);
  return r;
}

double blended_score(double verdict_score, double scorecard_score, double weight) {
  // With weight 0.35, a verdict of 70 and a scorecard of 80 give 28 + 45.5 = 73.5.
  return weight * scorecard_score + (1 - weight) * verdict_score;
}

std::pair<std::string, double> blended_action(double verdict_score, double scorecard_score, double weight,
                                              std::optional<double> risk_reward_ratio) {
  double b = blended_score(verdict_score, scorecard_score, weight);
  // 59 lies below the 65 needed for the plain buy label, so a poor ratio allows the cautious label
  // at best: 73.5 becomes 59. A ratio of exactly 1.5 or infinity does not cap, and a blend already
  // lower stays as it is.
  if (risk_reward_ratio && *risk_reward_ratio < 1.5) b = std::min(b, 59.0);
  if (b >= 65) return {"매수검토", b};
  if (b >= 35) return {"매수검토(주의)", b};
  return {"진입보류", b};
}

}  // namespace dodam
