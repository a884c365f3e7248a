// The report body of the analysis tab, line for line, and the pieces that come and go with the
// data: RSI labels at their edges, the blend note, the flow block, the company block.
#include "analysis_screen/analysis_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using core::make_date;

// The parts add up: 12 + 15 + 4 + 7.5 + 2 gives the raw60 of 40.5, and 14 + 10 + 8 on top gives
// 72.5. The sums are written by hand, so a changed part needs its totals changed too.
dodam::FullScore sample_score() {
  dodam::FullScore s;
  s.monthly_trend = {12.0, "월봉 정배열"};
  s.weekly_trend = {15.0, "2단계(상승)"};
  s.entry_position = {4.0, "신고가 추격"};
  s.volume = {7.5, "거래량 평균"};
  s.risk_reward = {2.0, "손익비 1.2"};
  s.raw60 = 40.5;
  s.fundamentals = {14.0, "PER 적정"};
  s.industry_growth = {10.0, "반도체"};
  s.foreign_flow = {8.0, "외국인 순매수"};
  s.total100 = 72.5;  // written as 72: an exact half goes to the even digit
  s.grade = "C";
  return s;
}

core::InvestorFlowTable sample_flow() {
  core::InvestorFlowTable t;
  // Six rows: the five-day sums leave out the first one; one missing value is skipped.
  const double inst[] = {1000, -200, 300, core::NaN, 400, -1500};
  // The last five values sum to 10 - 20 + 30 - 40 + 1234567 = 1234547. For the institutions the
  // same rows give -200 + 300 + 400 - 1500 = -1000.
  const double foreign[] = {50, 10, -20, 30, -40, 1234567};
  for (int i = 0; i < 6; ++i)
    t.push_back(make_date(2026, 12, 11 + static_cast<unsigned>(i)), inst[i], foreign[i], 3.2e9 + i, 52.345, 71000, 1e6);
  t.derive();
  return t;
}

core::Fundamentals kr_fundamentals() {
  core::Fundamentals f;
  f.기준 = "2025년 연간 실적";
  f.시가총액 = "426.8조원";
  f.발행주식수 = "5,919,637,922주";
  f.매출액 = "300.9조원";
  f.영업이익 = "32.7조원";
  f.순이익 = "34.5조원";
  f.EPS = "4,950원";
  f.PER = "14.44배";
  f.PER값 = 14.44;
  f.PBR = "1.20배";
  f.영업이익률 = "10.9%";
  f.영업이익률값 = 10.9;
  f.순이익률 = "11.5%";
  f.ROE = "9.0%";
  f.ROA = "7.1%";
  f.부채비율 = "26.4%";
  f.배당수익률 = "2.02%";
  // The report splits this text at the slash into two bullets under [기준 대비 판단].
  f.PER비교 = "현재 PER 14.44배 — 5년 평균(12.10배)보다 비쌈 / 업종 평균 15.00배";
  f.매출성장률 = "+16.2%";
  f.매출성장률값 = 16.2;
  f.재무경고 = "부채비율 높음";
  return f;
}

// The starting point of the tests here: each takes its own copy and changes the fields it is
// about, so a new value in this function shifts the expected text of several tests.
analysis::AnalysisResult sample_record() {
  analysis::AnalysisResult r;
  r.code = core::StockCode("005930");
  r.price = 71500;
  r.date = "2026-12-18";
  r.s3_code = "P-신고가";
  r.s3_desc = "역대 최고가 부근";
  r.s3_info.set("현재가", 71500.0);
  r.s3_info.set("일봉지지선", 65000.0);
  // An empty level keeps its line in the report and prints as a dash. The entries come out in the
  // order they are set here.
  r.s3_info.set("일봉저항선", std::nullopt);
  r.s3_info.set("주봉지지선", 61234.0);
  r.s3_info.set("주봉저항선", std::nullopt);
  r.s3_info.set("역대최고가", 71500.0);
  r.s3_info.set("위치점수", 100.0);
  r.s4_code = "S-경고";
  r.s4_desc = "하락 다이버전스";
  r.s4_signals.set("S-경고", true);
  r.s4_signals.set("S-돌파", false);
  r.s4_signals.set("S-반등", false);
  r.s4_signals.set("S-이탈", false);
  r.rsi = 55.55;
  r.dodam_result = sample_score();
  r.foreign_daily = sample_flow();
  r.fundamentals = kr_fundamentals();
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  // getline yields no empty last line after a final newline, so one is added: "a\nb\n" gives a, b
  // and an empty string, while "a\nb" gives two lines. Without this a stray newline at the end
  // would slip through the list comparison.
  if (!text.empty() && text.back() == '\n') out.emplace_back();
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : lines_of(text))
    if (l == line) return true;
  return false;
}

TEST(ReportBody, WholeReportLineForLine) {
  const std::string body = analysis::analysis_report_body(sample_record(), "삼성전자");
  const std::vector<std::string> expected = {
      "[삼성전자(005930)]",
      "현재가 71,500원  (기준일 2026-12-18)",
      "",
      "[가격 위치] P-신고가 - 역대 최고가 부근",
      "  - 현재가: 71,500원",
      "  - 일봉지지선: 65,000원",
      "  - 일봉저항선: -",
      "  - 주봉지지선: 61,234원",
      "  - 주봉저항선: -",
      "  - 역대최고가: 71,500원",
      "  - 위치점수: 100.0/100",
      "",
      "[기술 신호] S-경고 - 하락 다이버전스",
      "  - S-경고: O",
      "  - S-돌파: X",
      "  - S-반등: X",
      "  - S-이탈: X",
      "  - RSI(14): 55.5  (중립)",
      "",
      std::string("[도담식 채점] 총점 72/100 → C등급 ") + analysis::DODAM_SOURCES_NOTE,
      "  - 월봉 추세(15): 12.0점 — 월봉 정배열",
      "  - 주봉 추세·와인스타인 단계(15): 15.0점 — 2단계(상승)",
      "  - 일봉 진입위치(10): 4.0점 — 신고가 추격",
      "  - 거래량(10): 7.5점 — 거래량 평균",
      "  - 손익비(10): 2.0점 — 손익비 1.2",
      "  - 기업가치·실적(20): 14.0점 — PER 적정",
      "  - 산업 성장성(10): 10.0점 — 반도체",
      "  - 외국인·기관 수급(10): 8.0점 — 외국인 순매수",
      "",
      "[외국인·기관 매매동향]",
      "  - 외국인 보유율: 52.34%  (보유주식수 3,200,000,005주)",
      "  - 최근 거래일 외국인 순매매: +1,234,567주   기관 순매매: -1,500주",
      "  - 최근 5거래일 합계 — 외국인: +1,234,547주   기관: -1,000주",
      "  ※ 기관은 '보유주식수'를 제공하지 않아 누적 순매수 추세로 대신 표시합니다.",
      "",
      "[회사 개요] 2025년 연간 실적",
      "",
      "  [핵심 지표]",
      "  - 시가총액: 426.8조원",
      "  - 매출액: 300.9조원   (성장률 +16.2%)",
      "  - 영업이익: 32.7조원 (이익률 10.9%)",
      "  - 순이익: 34.5조원 (이익률 11.5%)",
      "  - EPS(주당순이익): 4,950원",
      "  - PER: 14.44배   PBR: 1.20배",
      "  - ROE: 9.0%   ROA: 7.1%   부채비율: 26.4%",
      "  - 배당수익률: 2.02%",
      "",
      "  [기준 대비 판단]",
      "  - 현재 PER 14.44배 — 5년 평균(12.10배)보다 비쌈",
      "  - 업종 평균 15.00배",
      "",
      "  ⚠ 부채비율 높음",
      "",
      "[종목 선정] 성장 산업 여부/독점력은 위 정보를 참고해 본인이 직접 판단하세요.",
  };
  EXPECT_EQ(lines_of(body), expected);
  EXPECT_NE(body.back(), '\n');
}

TEST(ReportBody, TitleIsTheCodeAloneWithoutAName) {
  const std::string body = analysis::analysis_report_body(sample_record(), "");
  EXPECT_EQ(lines_of(body).front(), "[005930]");
}

// The label follows the unrounded value while the text shows one decimal: 69.96 prints as 70.0 but
// stays neutral, and 30.04 prints as 30.0 but is not oversold. Both limits belong to their zones,
// so exactly 70 and exactly 30 get the label.
TEST(ReportBody, RsiLabelsAtTheirEdges) {
  struct Case {
    double rsi;
    const char* line;
  };
  const Case cases[] = {
      {70.0, "  - RSI(14): 70.0  (과매수 구간)"},   {69.96, "  - RSI(14): 70.0  (중립)"},
      {30.0, "  - RSI(14): 30.0  (과매도 구간)"},   {30.04, "  - RSI(14): 30.0  (중립)"},
      {100.0, "  - RSI(14): 100.0  (과매수 구간)"}, {0.0, "  - RSI(14): 0.0  (과매도 구간)"},
  };
  for (const auto& c : cases) {
    auto r = sample_record();
    r.rsi = c.rsi;
    EXPECT_TRUE(has_line(analysis::analysis_report_body(r, "x"), c.line)) << c.rsi;
  }
  auto r = sample_record();
  r.rsi.reset();
  const std::string body = analysis::analysis_report_body(r, "x");
  EXPECT_EQ(body.find("RSI(14)"), std::string::npos);
  // The signal block still ends with its blank line.
  EXPECT_NE(body.find("  - S-이탈: X\n\n[도담식 채점]"), std::string::npos);
}

TEST(ReportBody, BlendNoteOnlyForTheBuySignals) {
  const std::string note =
      "  ※ 위 총점과 기존 알고리즘 점수를 35% 비중으로 결합한 값이 위 [최종 판단]에 반영되어 있습니다.";
  for (const char* code : {"S-돌파", "S-반등", "S-경고", "S-이탈", "S-관망"}) {
    auto r = sample_record();
    // Only the signal code changes between the rounds, and sample_record sets no blend, so the
    // note depends on the code and not on a stored blend result.
    r.s4_code = code;
    const std::string body = analysis::analysis_report_body(r, "x");
    const bool buy = std::string(code) == "S-돌파" || std::string(code) == "S-반등";
    EXPECT_EQ(has_line(body, note), buy) << code;
    if (buy) {
      // Pins the place too: straight after the last scorecard line, with the blank line that
      // closes the block behind it.
      EXPECT_NE(body.find("외국인 순매수\n" + note + "\n\n"), std::string::npos);
    }
  }
}

// With the scorecard and the flow gone, the company block follows the RSI line after a single
// blank line, and it shrinks to one line saying the data could not be fetched. Comparing the last
// five lines shows that no doubled blank line is left behind.
TEST(ReportBody, NoScorecardNoFlowNoFundamentals) {
  auto r = sample_record();
  r.dodam_result.reset();
  r.foreign_daily.reset();
  r.fundamentals.reset();
  const auto lines = lines_of(analysis::analysis_report_body(r, "x"));
  const std::vector<std::string> tail = {
      "  - RSI(14): 55.5  (중립)", "", "[회사 개요] 재무 정보를 가져오지 못했습니다.", "",
      "[종목 선정] 성장 산업 여부/독점력은 위 정보를 참고해 본인이 직접 판단하세요."};
  // The subtraction below would step before begin() if the body had fewer lines.
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail);

  // A flow table without rows drops the block as well.
  r.foreign_daily = core::InvestorFlowTable{};
  EXPECT_EQ(analysis::analysis_report_body(r, "x").find("[외국인·기관 매매동향]"), std::string::npos);
}

TEST(ReportBody, ProvisionalLastFlowRowWithoutHoldings) {
  // Today's row during trading hours: net buying so far, no holdings yet.
  auto r = sample_record();
  // The arguments are institutions first, then foreigners, while the report prints foreigners
  // first, so 7 and -9 show up in swapped order.
  r.foreign_daily->push_back(make_date(2026, 12, 21), 7, -9, core::NaN, core::NaN);
  r.foreign_daily->derive();
  const std::string body = analysis::analysis_report_body(r, "x");
  EXPECT_TRUE(has_line(body, "  - 외국인 보유율: -  (보유주식수 -)"));
  EXPECT_TRUE(has_line(body, "  - 최근 거래일 외국인 순매매: -9주   기관 순매매: +7주"));
  EXPECT_EQ(body.find("nan"), std::string::npos);
}

// The sums take the rows there are: -3 + 5 gives +2, while the label still says five days. A zero
// is written with a plus sign, and the holdings come from the last row.
TEST(ReportBody, FlowSumsOverFewerThanFiveRows) {
  auto r = sample_record();
  core::InvestorFlowTable t;
  t.push_back(make_date(2026, 12, 17), 0, -3, core::NaN, core::NaN);
  t.push_back(make_date(2026, 12, 18), 0, 5, 1000, 1.5);
  t.derive();
  r.foreign_daily = t;
  const std::string body = analysis::analysis_report_body(r, "x");
  EXPECT_TRUE(has_line(body, "  - 외국인 보유율: 1.50%  (보유주식수 1,000주)"));
  EXPECT_TRUE(has_line(body, "  - 최근 거래일 외국인 순매매: +5주   기관 순매매: +0주"));
  EXPECT_TRUE(has_line(body, "  - 최근 5거래일 합계 — 외국인: +2주   기관: +0주"));
}

TEST(ReportBody, UsStockInDollarsWithDashValues) {
  auto r = sample_record();
  // With this code the numeric prices print in dollars with two decimals instead of whole won.
  r.code = core::StockCode("AAPL");
  r.price = 1234.56;
  r.s3_info = {};
  r.s3_info.set("현재가", 1234.56);
  r.s3_info.set("일봉지지선", 1100.0);
  // An exact tie at one decimal goes to the even digit, so 41.25 prints as 41.2.
  r.s3_info.set("위치점수", 41.25);
  r.foreign_daily.reset();
  core::Fundamentals f;
  f.기준 = "최근 실적 기준(TTM)";
  f.시가총액 = "$3.52T";
  f.매출액 = "$391.04B";
  // A dash drops the whole line, even though the margin for it is set. In the joined ROE line only
  // the dashed parts, ROA and 부채비율, fall out.
  f.영업이익 = "-";
  f.순이익 = "$93.74B";
  f.EPS = "$6.08";
  f.PER = "37.95배";
  f.PER값 = 37.95;
  f.PBR = "60.47배";
  f.영업이익률 = "31.5%";
  f.영업이익률값 = 31.5;
  f.순이익률 = "24.0%";
  f.ROE = "157.4%";
  f.ROA = "-";
  f.부채비율 = "-";
  f.배당수익률 = "0.44%";
  f._52주범위 = "$164.08 ~ $260.10";
  f.태그라인 = "아이폰을 만드는 회사";
  // The website gets a line of its own without its label, while the other pairs join the sector
  // line. Nothing is set for the part after the slash there, so it prints as a dash.
  f.메타 = {{"국가", "United States"}, {"임직원수", "164,000명"}, {"웹사이트", "https://www.apple.com"}};
  f.섹터 = "Technology";
  r.fundamentals = f;
  const std::string body = analysis::analysis_report_body(r, "Apple Inc.");
  const auto lines = lines_of(body);
  EXPECT_EQ(lines[1], "현재가 $1,234.56  (기준일 2026-12-18)");
  EXPECT_EQ(lines[4], "  - 현재가: $1,234.56");
  EXPECT_EQ(lines[5], "  - 일봉지지선: $1,100.00");
  EXPECT_EQ(lines[6], "  - 위치점수: 41.2/100");
  EXPECT_EQ(body.find("[외국인·기관 매매동향]"), std::string::npos);
  EXPECT_EQ(body.find("영업이익:"), std::string::npos);
  const std::string company = body.substr(body.find("[회사 개요]"));
  const std::vector<std::string> expected = {
      "[회사 개요] 최근 실적 기준(TTM)",
      "  아이폰을 만드는 회사",
      "  (섹터 Technology/- · 국가 United States · 임직원수 164,000명)",
      "  https://www.apple.com",
      "",
      "  [핵심 지표]",
      "  - 시가총액: $3.52T",
      "  - 매출액: $391.04B",
      "  - 순이익: $93.74B (이익률 24.0%)",
      "  - EPS(주당순이익): $6.08",
      "  - PER: 37.95배   PBR: 60.47배",
      "  - ROE: 157.4%",
      "  - 배당수익률: 0.44%",
      "  - 52주 범위: $164.08 ~ $260.10",
      "",
      "[종목 선정] 성장 산업 여부/독점력은 위 정보를 참고해 본인이 직접 판단하세요.",
  };
  // No growth rate, PER comparison or warning is set, so the revenue line has no bracket, and both
  // the judgement block and the ⚠ line are gone.
  EXPECT_EQ(lines_of(company), expected);
}

// The live text takes the tagline's place only while the tagline is empty. Once both are set the
// tagline wins, and a blank line directly follows it, so the live text is not printed below it.
TEST(ReportBody, LiveOverviewStandsInForAMissingTagline) {
  auto r = sample_record();
  r.kr_overview_live = "반도체와 전자제품을 만드는 회사";
  EXPECT_NE(analysis::analysis_report_body(r, "x").find(
                "[회사 개요] 2025년 연간 실적\n  반도체와 전자제품을 만드는 회사\n\n"),
            std::string::npos);
  r.fundamentals->태그라인 = "태그라인이 먼저";
  EXPECT_NE(analysis::analysis_report_body(r, "x").find("[회사 개요] 2025년 연간 실적\n  태그라인이 먼저\n\n"),
            std::string::npos);
}

}  // namespace
