// The one-stock report: its text, its JSON object and the program 매매알고리즘_분석 run end to
// end on CSV files of every length that matters to the analysis steps.
#include "programs/analysis_report/report.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <numbers>

#include "platform/storage.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

#ifdef _WIN32
fs::path program() {
  wchar_t buf[4096];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  return fs::path(std::wstring(buf, n)).parent_path() / fs::u8path("매매알고리즘_분석.exe");
}
#else
fs::path program() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return fs::path(buf).parent_path() / fs::u8path("매매알고리즘_분석");
}
#endif

struct ProgramRun {
  // -1 stands for a run that did not end by a normal exit, such as one killed by a signal, so it
  // cannot be mistaken for an exit code.
  int status = -1;
  std::string out, err;
};

// Runs the program with the given arguments (single-quoted for the shell; the tests pass only
// paths of their own temporary folder and fixed words).
ProgramRun run_program(const std::vector<std::string>& args, const testsupport::TempDir& dir) {
#ifdef _WIN32
  // A per-user folder of the test's own, so no stored brokerage keys are read.
  testsupport::ScopedEnv local("LOCALAPPDATA", storage::to_utf8(dir.path()));
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  ProgramRun r;
  r.status = testsupport::run_program(program(), args, out, err);
  r.out = testsupport::read_file(out);
  r.err = testsupport::read_file(err);
  return r;
#else
  // A per-user folder of the test's own, so no stored brokerage keys are read.
  std::string cmd = "LOCALAPPDATA='" + dir.path().string() + "' XDG_CONFIG_HOME='" + dir.path().string() + "' '" +
                    program().string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  cmd += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  int ws = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.out = testsupport::read_file(out);
  r.err = testsupport::read_file(err);
  return r;
#endif
}

// Weekday bars from 2024-01-01: closes oscillating around a rising line, volume 1000, and a last
// bar 3% higher on three times the volume.
std::string bars_csv(int n) {
  std::string s = "Date,Open,High,Low,Close,Volume\n";
  core::Date d = core::make_date(2024, 1, 1);
  double prev = 0;
  for (int i = 0; i < n; ++i, d += std::chrono::days{1}) {
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    double c = 100 + 0.3 * i + 5 * std::sin(2 * std::numbers::pi * i / 20);
    double v = 1000;
    if (i == n - 1 && n > 1) {
      c *= 1.03;
      v = 3000;
    }
    double o = i ? prev : c;
    char line[256];
    std::snprintf(line, sizeof line, "%s,%.17g,%.17g,%.17g,%.17g,%.0f\n", core::iso_date(d).c_str(), o,
                  std::max(o, c) * 1.005, std::min(o, c) * 0.995, c, v);
    s += line;
    prev = c;
  }
  return s;
}

// The ordered JSON type keeps keys in the order they were written, so comparing these lists checks
// the order of the fields as well as their names.
std::vector<std::string> keys(const json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(ReportProgram, EveryLengthOfTable) {
  ASSERT_TRUE(fs::exists(program())) << program();
  testsupport::TempDir dir;
  // The lengths sit on both sides of the points where results change: 14 and 15 for the RSI, 15
  // and 34 around the 21-bar volume rule, 59 and 60 for the screening check.
  for (int n : {1, 2, 3, 4, 11, 14, 15, 34, 35, 59, 60, 199, 200, 252}) {
    SCOPED_TRACE("bars: " + std::to_string(n));
    const fs::path csv = dir / ("bars" + std::to_string(n) + ".csv");
    testsupport::write_file(csv, bars_csv(n));

    ProgramRun js = run_program({"--csv", csv.string(), "--json", "--name", "테스트"}, dir);
    // parse() throws on anything that is not a single JSON value, trailing text included, so stray
    // output fails the test here.
    json j = json::parse(js.out);  // one JSON object, whatever the outcome
    if (n == 1) {
      EXPECT_NE(js.status, 0);
      EXPECT_NE(js.status, 1);  // 1 is kept for "no bars at all"
      ASSERT_EQ(keys(j), std::vector<std::string>{"error"});
      EXPECT_FALSE(j["error"].get<std::string>().empty());
      // The same table without --json: the message must then go to the error stream, again with a
      // status other than 0 and 1.
      ProgramRun text = run_program({"--csv", csv.string()}, dir);
      EXPECT_NE(text.status, 0);
      EXPECT_NE(text.status, 1);
      EXPECT_FALSE(text.err.empty());
      continue;
    }
    ASSERT_EQ(js.status, 0) << js.out << js.err;
    EXPECT_EQ(keys(j), (std::vector<std::string>{"code", "name", "date", "bars", "price", "rsi", "stage3", "stage4",
                                                 "verdict", "price_action", "full_score", "risk_reward_ratio", "blend",
                                                 "screen_hit", "price_stats"}));
    // No code was passed on the command line, so this is the program's default.
    EXPECT_EQ(j["code"], "267260");
    EXPECT_EQ(j["name"], "테스트");
    EXPECT_EQ(j["bars"]["daily"], n);
    EXPECT_EQ(keys(j["bars"]), (std::vector<std::string>{"daily", "weekly", "monthly"}));
    // Null up to 14 bars; 15 bars are the first to give 14 day-to-day changes.
    EXPECT_EQ(j["rsi"].is_null(), n <= 14);
    EXPECT_EQ(keys(j["stage3"]), (std::vector<std::string>{"code", "desc", "info"}));
    EXPECT_EQ(keys(j["stage4"]["signals"]), (std::vector<std::string>{"S-경고", "S-돌파", "S-반등", "S-이탈"}));
    EXPECT_EQ(keys(j["verdict"]), (std::vector<std::string>{"action", "reason", "score"}));
    EXPECT_EQ(keys(j["price_action"]), (std::vector<std::string>{"월봉추세", "주봉추세", "일봉진입위치", "거래량",
                                                                 "손익비", "raw60", "점수100"}));
    EXPECT_EQ(keys(j["full_score"]),
              (std::vector<std::string>{"월봉추세", "주봉추세", "일봉진입위치", "거래량", "손익비", "raw60",
                                        "기업가치실적", "산업성장성", "외국인기관수급", "총점100", "등급"}));
    EXPECT_TRUE(j["price_action"]["거래량"].is_array());
    // Below 21 bars the volume score is a middling 5. From 21 bars on, the last bar's 3000 against
    // the usual 1000 earns 10.
    EXPECT_EQ(j["price_action"]["거래량"][0], n < 21 ? 5.0 : 10.0);
    EXPECT_EQ(j["full_score"]["기업가치실적"][1], "재무 데이터 없음 — 중립 처리");
    const std::string s4 = j["stage4"]["code"];
    // A blend is present exactly when the technical signal is one of these two codes; with any
    // other it is null.
    EXPECT_EQ(j["blend"].is_null(), s4 != "S-돌파" && s4 != "S-반등");
    // Below 60 bars there is never a screening hit. From 60 on there may or may not be one, so the
    // fields are checked only when it is present.
    if (n < 60) {
      EXPECT_TRUE(j["screen_hit"].is_null());
    }
    if (!j["screen_hit"].is_null()) {
      EXPECT_EQ(keys(j["screen_hit"]), (std::vector<std::string>{"code", "name", "price", "high_52w", "signal", "score",
                                                                 "dodam_score", "blended_score"}));
    }
    EXPECT_EQ(j["price_stats"]["수익률_1M"].is_null(), n <= 21);
    // No length in the list exceeds 252, so the one-year return is null in every round; a 253rd
    // bar would be needed for a value.
    EXPECT_EQ(j["price_stats"]["수익률_1Y"].is_null(), n <= 252);
    EXPECT_EQ(j["price_stats"]["전일대비"].is_null(), false);

    ProgramRun text = run_program({"--csv", csv.string()}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    // rfind with position 0 can match only at the very start, which makes this a check that the
    // text begins with the title block.
    EXPECT_EQ(text.out.rfind(std::string(70, '=') + "\n 매매알고리즘 분석 리포트 - 267260   기준일: ", 0), 0u);
    // Both runs read the same CSV, so the text report must name the signal code that the JSON
    // gave.
    EXPECT_NE(text.out.find("[기술 신호] " + s4 + " - "), std::string::npos);
  }
}

TEST(ReportProgram, BreakoutTableGivesTheBlendAndTheScreenHit) {
  testsupport::TempDir dir;
  const fs::path csv = dir / "b.csv";
  // With 120 bars the last close is about 134.2 * 1.03 = 138.2, above the highest earlier high of
  // about 137.2, and on triple volume. That is what makes the signal a breakout.
  testsupport::write_file(csv, bars_csv(120));
  ProgramRun r = run_program({"--csv", csv.string(), "--json"}, dir);
  ASSERT_EQ(r.status, 0);
  json j = json::parse(r.out);
  ASSERT_EQ(j["stage4"]["code"], "S-돌파");
  EXPECT_EQ(j["blend"]["action"], "매수검토");
  // The report's blend takes the full score's 총점100; the screening check the price-action 점수100.
  ASSERT_FALSE(j["screen_hit"].is_null());
  EXPECT_EQ(j["screen_hit"]["dodam_score"], j["price_action"]["점수100"]);
  EXPECT_EQ(j["screen_hit"]["signal"], "거래량 동반 저항돌파");
  double v = j["verdict"]["score"], total = j["full_score"]["총점100"];
  // The full score weighs 0.35 and the verdict score the remaining 0.65. A total of 60 and a
  // verdict of 80, for instance, would give 21 + 52 = 73.
  EXPECT_DOUBLE_EQ(j["blend"]["score"].get<double>(), 0.35 * total + (1 - 0.35) * v);
  // Numbers at full precision: the price reads back as the CSV's last close.
  std::string csv_text = testsupport::read_file(csv);
  // The file ends with a newline, so the search starts one character before it and finds the end
  // of the row before last. What follows is the last row.
  std::string last = csv_text.substr(csv_text.rfind('\n', csv_text.size() - 2) + 1);
  std::vector<std::string> cells;
  for (size_t p = 0, q; p < last.size(); p = q + 1) {
    // Cuts at commas and at the closing newline, or at the end of the text if there is none. The
    // columns are Date, Open, High, Low, Close, Volume, so cells[4] is the close.
    q = last.find_first_of(",\n", p);
    if (q == std::string::npos) q = last.size();
    cells.push_back(last.substr(p, q - p));
  }
  EXPECT_EQ(j["price"].get<double>(), std::strtod(cells[4].c_str(), nullptr));
  // The themes come from the theme file beside the program.
  EXPECT_EQ(j["full_score"]["산업성장성"][1], "성장산업 테마(원전·전력 인프라) 해당");
  // This code belongs to no theme, so its growth score is 5, while the default code above is
  // matched to one.
  r = run_program({"ZZZZ", "--csv", csv.string(), "--json"}, dir);
  EXPECT_EQ(json::parse(r.out)["full_score"]["산업성장성"][0], 5.0);
  // Non-ASCII text is written as it is.
  EXPECT_NE(r.out.find("\"S-돌파\""), std::string::npos);
}

TEST(ReportProgram, FailuresAndHelp) {
  testsupport::TempDir dir;
  const fs::path empty = dir / "empty.csv";
  // A header without rows is a readable table with no bars. That is reported on standard output
  // with status 1, unlike a file that cannot be opened, which gives status 2 and writes only to
  // the error stream.
  testsupport::write_file(empty, "Date,Open,High,Low,Close,Volume\n");

  ProgramRun r = run_program({"005930", "--csv", empty.string()}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[에러] '005930' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.\n");

  r = run_program({"005930", "--csv", empty.string(), "--json"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(json::parse(r.out)["error"], "'005930' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.");

  // A file that is not there: the source's error text and a status other than 0 and 1.
  r = run_program({"--csv", (dir / "없는파일.csv").string()}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.err.empty());
  EXPECT_TRUE(r.out.empty());

  r = run_program({"--help"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("매매알고리즘 분석기"), std::string::npos);
  EXPECT_NE(r.out.find("종목코드 (기본: 267260 현대일렉트릭)"), std::string::npos);
  EXPECT_NE(r.out.find("종목명 (표시용)"), std::string::npos);

  // Usage errors end with status 2 as well: an unknown option, a second stock code, and an option
  // without its value.
  r = run_program({"--bogus"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--bogus"), std::string::npos);
  r = run_program({"005930", "000660"}, dir);
  EXPECT_EQ(r.status, 2);
  r = run_program({"--csv"}, dir);
  EXPECT_EQ(r.status, 2);
}

// A file without a usable close is no data, not a report; unusable rows are dropped and rows of
// one date merged (the last wins), each told on standard error, and the report is the clean one.
TEST(ReportProgram, GarbageInTheCsvIsNoDataOrLeftOutWithACount) {
  testsupport::TempDir dir;
  const std::string no_data = "[에러] 'X' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.\n";
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  const std::string no_close[] = {
      "Date\n2024-01-02\n2024-01-03\n",
      "Date,Volume\n2024-01-02,100\n",
      header + "2024-01-02,0,0,0,0,100\n2024-01-03,0,0,0,0,100\n",
      header + "2024-01-02,inf,inf,inf,inf,100\n",
      header + "2024-01-02,-3,-2,-4,-3,100\n",
  };
  for (const std::string& text : no_close) {
    SCOPED_TRACE(text);
    testsupport::write_file(dir / "bad.csv", text);
    const ProgramRun r = run_program({"X", "--csv", (dir / "bad.csv").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_data);
  }

  // 120 good bars; then the same with junk rows in between and earlier rows of the last dates.
  const std::string good = bars_csv(120);
  testsupport::write_file(dir / "good.csv", good);
  const ProgramRun clean = run_program({"--csv", (dir / "good.csv").string(), "--json"}, dir);
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  std::string junk = header;
  junk += "2024-02-01,0,0,0,0,0\n2024-02-02,1,inf,1,1,1\n2024-02-05,-1,1,1,1,1\n2024-02-06,1,1,1,,1\n";
  size_t pos = header.size();
  int rows = 0;
  for (size_t nl; (nl = good.find('\n', pos)) != std::string::npos; pos = nl + 1, ++rows) {
    const std::string line = good.substr(pos, nl + 1 - pos);
    // Each of the last three dates first comes with other prices, then as it should be.
    if (rows >= 117) junk += line.substr(0, 11) + "1,2,1,1.5,999999\n";
    junk += line;
  }
  testsupport::write_file(dir / "junk.csv", junk);
  const ProgramRun cleaned = run_program({"--csv", (dir / "junk.csv").string(), "--json"}, dir);
  ASSERT_EQ(cleaned.status, 0) << cleaned.err;
  EXPECT_EQ(cleaned.out, clean.out);
  EXPECT_EQ(cleaned.err,
            "[안내] 종가가 없거나 가격이 0 이하·무한대인 행 4개를 뺐습니다.\n"
            "[안내] 같은 날짜가 겹친 행 3개를 합쳤습니다 (날짜마다 파일의 마지막 행을 씁니다).\n");

  // A line past the limit: the reader's error, no report.
  testsupport::write_file(dir / "wide.csv", header + std::string(200000, ',') + "\n");
  const ProgramRun wide = run_program({"--csv", (dir / "wide.csv").string()}, dir);
  EXPECT_EQ(wide.status, 2);
  EXPECT_TRUE(wide.out.empty());
  EXPECT_NE(wide.err.find("2행: 한 행이 너무 깁니다"), std::string::npos) << wide.err;
}

#ifndef _WIN32  // the children's peak memory through getrusage
// A large file is read in memory of the order of its bars, not of a table of its texts (which
// took about ten times the file).
TEST(ReportProgram, LargeCsvIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory hides the reader's";
#endif
  testsupport::TempDir dir;
  const fs::path big = dir / "big.csv";
  {
    std::string text = "Date,Open,High,Low,Close,Volume\n";
    core::Date d = core::make_date(1000, 1, 1);
    char line[128];
    for (int i = 0; text.size() < (24u << 20); ++i, d += std::chrono::days{1}) {
      const double c = 100 + (i % 50) * 0.37;
      std::snprintf(line, sizeof line, "%s,%.2f,%.2f,%.2f,%.2f,%d\n", core::iso_date(d).c_str(), c, c * 1.01, c * 0.99,
                    c, 1000 + i % 977);
      text += line;
    }
    testsupport::write_file(big, text);
  }
  const std::uintmax_t bytes = fs::file_size(big);
  const ProgramRun r = run_program({"X", "--csv", big.string()}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  struct rusage children {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  const std::uintmax_t peak = static_cast<std::uintmax_t>(children.ru_maxrss) * 1024;
  // The program's own 20-odd MB, and about twice the file for the bars and their sorting.
  EXPECT_LT(peak, 40u * 1024 * 1024 + 3 * bytes) << "peak " << (peak >> 20) << " MiB for " << (bytes >> 20) << " MiB";
}
#endif

TEST(ReportProgram, DemoMarket) {
  testsupport::TempDir dir;
  ProgramRun r = run_program({"--demo", "005930", "--name", "삼성전자"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" 매매알고리즘 분석 리포트 - 삼성전자(005930)   기준일: "), std::string::npos);

  r = run_program({"--demo", "--json", "005930"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json j = json::parse(r.out);
  EXPECT_GT(j["bars"]["daily"].get<int>(), 600);  // about three years
  EXPECT_FALSE(j["verdict"]["action"].get<std::string>().empty());
  EXPECT_TRUE(j["price"].is_number());
  // A market run loads the company fundamentals (the CSV runs above have none).
  EXPECT_NE(j["full_score"]["기업가치실적"][1], "재무 데이터 없음 — 중립 처리");

  // A code the market does not know: no bars.
  r = run_program({"--demo", "000001"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[에러] '000001' 데이터를 가져오지 못했습니다. 종목코드를 확인해주세요.\n");
  // Sample-market knobs need --demo.
  r = run_program({"--demo-latency-ms", "5", "005930"}, dir);
  EXPECT_EQ(r.status, 2);
}

core::PriceTable two_bars() {
  core::PriceTable t;
  t.push_back(core::make_date(2025, 3, 6), 70000, 71000, 69500, 70500, 1000);
  // The close has a fraction on purpose: the text report rounds it to 71,500 while the JSON keeps
  // 71500.4. The high of 72000 is the all-time high shown in the text.
  t.push_back(core::make_date(2025, 3, 7), 70500, 72000, 70000, 71500.4, 1200);
  return t;
}

TEST(ReportText, WholeText) {
  const std::string rule(70, '=');
  const std::string expected = rule +
                               "\n"
                               " 매매알고리즘 분석 리포트 - 삼성전자(005930)   기준일: 2025-03-07\n" +
                               rule +
                               "\n"
                               "\n"
                               "[0] 종목 선정(정성적 판단) — 직접 체크 필요\n"
                               "   - 이 산업이 성장하는 산업인가? (O/X)\n"
                               "   - 독점력/내재가치 상승 요인이 있는가? (O/X)\n"
                               "   ※ 위 두 조건이 모두 O일 때만 아래 분석이 의미가 있습니다.\n"
                               "\n"
                               "[가격 위치] P-신고가 - 역대 최고점 근접/돌파\n"
                               "   - 현재가: 71,500\n"
                               "   - 일봉지지선: 없음\n"
                               "   - 일봉저항선: 없음\n"
                               "   - 주봉지지선: 없음\n"
                               "   - 주봉저항선: 없음\n"
                               "   - 역대최고가: 72,000\n"
                               "   - 위치점수: 100\n"
                               "\n"
                               "[기술 신호] S-관망 - 뚜렷한 신호 없음 (저점 방어 중) → 대기\n"
                               "   세부 신호:\n"
                               "   - S-경고: X\n"
                               "   - S-돌파: X\n"
                               "   - S-반등: X\n"
                               "   - S-이탈: X\n"
                               "\n"
                               "※ 이 리포트는 매매 규칙을 기계적으로 계산한 참고용 결과이며,\n"
                               "   매수/매도를 결정해주지 않습니다. 최종 판단 전 '셀프 매수\n"
                               "   체크리스트' 5개 항목을 본인이 직접 점검하세요.\n" +
                               rule + "\n";
  // Compares the whole text, so a change in wording, spacing or line order fails here. Two bars
  // are too few for support or resistance levels, hence the four lines reading 없음.
  EXPECT_EQ(core::report_text("005930", "삼성전자", two_bars()), expected);
  // Without a name the title is the code.
  EXPECT_NE(core::report_text("005930", "", two_bars()).find(" 매매알고리즘 분석 리포트 - 005930   기준일: "),
            std::string::npos);
}

TEST(ReportJson, ThemesAndNullsAndRatio) {
  core::ReportExtras extras;
  extras.themes = {"반도체", "로봇·자동화"};
  json j = core::report_json("005930", "삼성전자", two_bars(), extras);
  // The themes appear in code point order, not in the order given above. Being in more than one
  // theme still scores 10.
  EXPECT_EQ(j["full_score"]["산업성장성"][1], "성장산업 테마(로봇·자동화, 반도체) 해당");
  EXPECT_EQ(j["full_score"]["산업성장성"][0], 10.0);
  EXPECT_TRUE(j["stage3"]["info"]["일봉지지선"].is_null());
  EXPECT_TRUE(j["blend"].is_null());
  EXPECT_TRUE(j["screen_hit"].is_null());
  // No levels: the 7% stop and 20% target.
  EXPECT_NEAR(j["risk_reward_ratio"].get<double>(), 0.2 / 0.07, 1e-9);
  EXPECT_EQ(j["date"], "2025-03-07");
  EXPECT_EQ(j["price"], 71500.4);

  // An infinite ratio (no risk) is null.
  core::PriceTable zero;
  // With a price of zero, stop and target are zero too, so the ratio has no risk to divide by.
  // JSON has no notation for infinity, which is why null is written.
  zero.push_back(core::make_date(2025, 3, 6), 0, 0, 0, 0, 0);
  zero.push_back(core::make_date(2025, 3, 7), 0, 0, 0, 0, 0);
  EXPECT_TRUE(core::report_json("X", "", zero)["risk_reward_ratio"].is_null());

  // Two bars are the least a report can be built from. One bar and an empty table both throw, so
  // callers must be ready to catch.
  core::PriceTable one = two_bars().tail(1);
  EXPECT_THROW(core::report_json("005930", "", one), std::exception);
  EXPECT_THROW(core::report_json("005930", "", core::PriceTable{}), std::exception);
}

}  // namespace
