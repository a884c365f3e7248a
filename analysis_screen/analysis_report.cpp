/*
 * Writes a finished analysis result as plain Korean text, one section after another. Each section
 * appends to a shared line buffer and decides for itself what to do about absent data: leave the
 * section out, leave a line out, or print a dash. Sections that print end with their own blank
 * line, except the company section, after which the caller adds one. Nothing is computed anew here
 * apart from the five-day flow sums and the RSI wording.
 */
#include "analysis_screen/analysis_report.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/read.h"
#include "engine/price_data.h"
#include "platform/numfmt.h"
#include "scorecard/scorecard.h"

namespace analysis {
namespace {

// Scorecard item key -> label of its report line, in report order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> DODAM_LABELS = {{
    {"월봉추세", "월봉 추세(15)"},
    {"주봉추세", "주봉 추세·와인스타인 단계(15)"},
    {"일봉진입위치", "일봉 진입위치(10)"},
    {"거래량", "거래량(10)"},
    {"손익비", "손익비(10)"},
    {"기업가치실적", "기업가치·실적(20)"},
    {"산업성장성", "산업 성장성(10)"},
    {"외국인기관수급", "외국인·기관 수급(10)"},
}};

class Lines {
 public:
  void add(std::string s) { lines_.push_back(std::move(s)); }
  void blank() { lines_.emplace_back(); }
  // Newlines go between lines only, so the text does not end with one.
  std::string joined() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i) out += '\n';
      out += lines_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// A display text of the record, "-" when it holds none (the keys the report always prints).
std::string shown(const core::Fundamentals& f, std::string_view key) {
  // An empty text becomes "-", which is why the company section can compare with "-" to detect a
  // missing value.
  std::string t = f.text(key);
  return t.empty() ? "-" : t;
}

double last_value(const std::vector<double>& col) {
  // NaN for an empty column, which flow_number then prints as "-".
  return col.empty() ? core::NaN : col.back();
}

// A value of the flow table, "-" when missing (today's provisional row has no holdings yet).
std::string flow_number(double v, std::string_view spec, std::string_view unit) {
  return std::isnan(v) ? "-" : numfmt::format(v, spec) + std::string(unit);
}

// Sum of the last five values (fewer when the column is shorter), missing ones skipped.
double last5_sum(const std::vector<double>& col) {
  double s = 0;
  // With seven values the sum starts at index 2. The start is tested first because size() - 5
  // would wrap on a shorter column. If all five values are missing the sum is 0, not a dash.
  for (size_t i = col.size() > 5 ? col.size() - 5 : 0; i < col.size(); ++i)
    if (!std::isnan(col[i])) s += col[i];
  return s;
}

void price_position(Lines& out, const AnalysisResult& r) {
  out.add("[가격 위치] " + r.s3_code + " - " + r.s3_desc);
  for (const auto& [k, v] : r.s3_info) {
    // This entry is a score out of 100; the others are prices and take the format of the stock's
    // code.
    if (k == "위치점수") {
      out.add("  - " + k + ": " + (v ? numfmt::format(*v, ".1f") : std::string("-")) + "/100");
    } else {
      out.add("  - " + k + ": " + (v ? r.code.format_price(*v) : std::string("-")));
    }
  }
  out.blank();
}

void technical_signals(Lines& out, const AnalysisResult& r) {
  out.add("[기술 신호] " + r.s4_code + " - " + r.s4_desc);
  for (const auto& [k, on] : r.s4_signals) out.add("  - " + k + ": " + (on ? "O" : "X"));
  if (r.rsi && !std::isnan(*r.rsi))
    out.add("  - RSI(14): " + numfmt::format(*r.rsi, ".1f") + "  (" + rsi_state(*r.rsi) + ")");
  out.blank();
}

void scorecard(Lines& out, const AnalysisResult& r) {
  if (!r.dodam_result) return;
  const dodam::FullScore& fs = *r.dodam_result;
  out.add("[도담식 채점] 총점 " + numfmt::format(fs.total100, ".0f") + "/100 → " + fs.grade + "등급 " +
          DODAM_SOURCES_NOTE);
  const auto items = fs.items();
  // The label table sets the order of the lines, whatever order the items come in. An item that is
  // absent, or whose key has no label, gets no line, so a new scorecard item needs an entry in
  // DODAM_LABELS to show up.
  for (const auto& [key, label] : DODAM_LABELS) {
    for (const auto& [k, item] : items) {
      if (k != key || !item) continue;
      out.add("  - " + std::string(label) + ": " + numfmt::format(item->points, ".1f") + "점 — " + item->text);
    }
  }
  // Uses the same test and weight constant as the blend in read_stock, so the note appears on
  // exactly the signals that are blended and its percentage follows the constant.
  if (analysis::is_blended_signal(r.s4_code))
    out.add("  ※ 위 총점과 기존 알고리즘 점수를 " + numfmt::format(dodam::DODAM_BLEND_WEIGHT, ".0%") +
            " 비중으로 결합한 값이 위 [최종 판단]에 반영되어 있습니다.");
  out.blank();
}

void flow(Lines& out, const AnalysisResult& r) {
  // A missing table and an empty one are treated alike: the whole section is dropped, heading
  // included.
  if (!r.foreign_daily || r.foreign_daily->empty()) return;
  const core::InvestorFlowTable& t = *r.foreign_daily;
  out.add("[외국인·기관 매매동향]");
  out.add("  - 외국인 보유율: " + flow_number(last_value(t.외국인보유율), ".2f", "%") + "  (보유주식수 " +
          flow_number(last_value(t.외국인보유주수), ",.0f", "주") + ")");
  // These are the values of the last row alone, so one missing there prints as "-" even when
  // earlier rows have it.
  out.add("  - 최근 거래일 외국인 순매매: " + flow_number(last_value(t.외국인순매매량), "+,.0f", "주") +
          "   기관 순매매: " + flow_number(last_value(t.기관순매매량), "+,.0f", "주"));
  out.add("  - 최근 5거래일 합계 — 외국인: " + numfmt::format(last5_sum(t.외국인순매매량), "+,.0f") +
          "주   기관: " + numfmt::format(last5_sum(t.기관순매매량), "+,.0f") + "주");
  out.add("  ※ 기관은 '보유주식수'를 제공하지 않아 누적 순매수 추세로 대신 표시합니다.");
  out.blank();
}

void company(Lines& out, const AnalysisResult& r) {
  // Without fundamentals one line replaces the section, and kr_overview_live is not shown either.
  if (!r.fundamentals) {
    out.add("[회사 개요] 재무 정보를 가져오지 못했습니다.");
    return;
  }
  const core::Fundamentals& f = *r.fundamentals;
  out.add("[회사 개요] " + f.text("기준"));
  // The tagline wins over the live description; when both are empty no line is written.
  if (!f.text("태그라인").empty()) {
    out.add("  " + f.text("태그라인"));
  } else if (r.kr_overview_live && !r.kr_overview_live->empty()) {
    out.add("  " + *r.kr_overview_live);
  }
  // Collects the sector and the metadata entries for one line in brackets, joined as "  (a · b)".
  // The website is held back for a line of its own.
  std::vector<std::string> bits;
  if (!f.text("섹터").empty()) bits.push_back("섹터 " + f.text("섹터") + "/" + shown(f, "산업"));
  std::string website;
  for (const auto& [k, v] : f.메타) {
    if (k == "웹사이트") {
      website = v;
    } else {
      bits.push_back(k + " " + v);
    }
  }
  if (!bits.empty()) {
    std::string meta = "  (";
    for (size_t i = 0; i < bits.size(); ++i) meta += (i ? " · " : "") + bits[i];
    out.add(meta + ")");
  }
  if (!website.empty()) out.add("  " + website);
  out.blank();
  out.add("  [핵심 지표]");
  if (!f.text("시가총액").empty()) out.add("  - 시가총액: " + f.text("시가총액"));
  std::string sales = "  - 매출액: " + shown(f, "매출액");
  if (!f.text("매출성장률").empty()) sales += "   (성장률 " + f.text("매출성장률") + ")";
  out.add(sales);
  // Operating profit loses its whole line when missing, while net income, EPS, PER and ROE are
  // always printed, with "-" if need be.
  if (shown(f, "영업이익") != "-")
    out.add("  - 영업이익: " + shown(f, "영업이익") + " (이익률 " + shown(f, "영업이익률") + ")");
  out.add("  - 순이익: " + shown(f, "순이익") + " (이익률 " + shown(f, "순이익률") + ")");
  out.add("  - EPS(주당순이익): " + shown(f, "EPS"));
  out.add("  - PER: " + shown(f, "PER") + "   PBR: " + shown(f, "PBR"));
  std::string roe = "  - ROE: " + shown(f, "ROE");
  if (shown(f, "ROA") != "-") roe += "   ROA: " + shown(f, "ROA");
  if (shown(f, "부채비율") != "-") roe += "   부채비율: " + shown(f, "부채비율");
  out.add(roe);
  out.add("  - 배당수익률: " + shown(f, "배당수익률"));
  if (!f.text("52주범위").empty()) out.add("  - 52주 범위: " + f.text("52주범위"));
  const std::string per_cmp = f.text("PER비교");
  if (!per_cmp.empty()) {
    out.blank();
    out.add("  [기준 대비 판단]");
    // Splits the comparison at " / ", spaces included, into one line per part: "A / B" gives two
    // lines, while "A/B" stays whole. The step of 3 is the length of that separator and must
    // change with it.
    size_t from = 0;
    while (true) {
      const size_t at = per_cmp.find(" / ", from);
      out.add("  - " + per_cmp.substr(from, at == std::string::npos ? std::string::npos : at - from));
      if (at == std::string::npos) break;
      from = at + 3;
    }
  }
  if (!f.text("재무경고").empty()) {
    out.blank();
    out.add("  ⚠ " + f.text("재무경고"));
  }
}

}  // namespace

// Both limits belong to the outer zones: 70 is already overbought and 30 oversold, while 69.9 is
// neutral. NaN would fall through to neutral, so technical_signals tests for it before calling.
std::string rsi_state(double rsi) {
  if (rsi >= 70) return "과매수 구간";
  if (rsi <= 30) return "과매도 구간";
  return "중립";
}

std::string analysis_report_body(const AnalysisResult& r, const std::string& name) {
  Lines out;
  // The heading uses the name passed in, not r.name, and falls back to the bare code when that
  // name is empty.
  const std::string title = name.empty() ? r.code.text() : name + "(" + r.code.text() + ")";
  out.add("[" + title + "]");
  out.add("현재가 " + r.code.format_price(r.price) + "  (기준일 " + r.date + ")");
  out.blank();
  price_position(out, r);
  technical_signals(out, r);
  scorecard(out, r);
  flow(out, r);
  company(out, r);
  // The company section ends without a blank line on both of its paths, so the gap before the
  // closing sentence is added here.
  out.blank();
  out.add("[종목 선정] 성장 산업 여부/독점력은 위 정보를 참고해 본인이 직접 판단하세요.");
  return out.joined();
}

}  // namespace analysis
