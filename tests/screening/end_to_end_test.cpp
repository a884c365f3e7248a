// The command-line run on the sample market: in process, and the program itself.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "engine/price_data.h"
#include "platform/storage.h"
#include "platform/today.h"
#include "sample_market/demo.h"
#include "screening/screening.h"
#include "screening/screening_cli.h"
#include "tests/support/demo_day.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The whole line against `format`: its text literally, each %zu a run of digits stored in the
// next value, a final %n (no sscanf: Windows' reads a Korean format by the code page).
template <class... T>
bool whole_match(const std::string& line, const char* format, T*... values) {
  std::vector<size_t*> out = {values...};
  std::string_view f(format);
  if (f.ends_with("%n")) f.remove_suffix(2);
  size_t at = 0, next = 0;
  while (!f.empty()) {
    if (f.starts_with("%zu")) {
      f.remove_prefix(3);
      const size_t start = at;
      while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
      if (at == start || next >= out.size()) return false;
      *out[next++] = std::stoull(line.substr(start, at - start));
      continue;
    }
    if (at >= line.size() || line[at] != f.front()) return false;
    ++at;
    f.remove_prefix(1);
  }
  return at == line.size() && next == out.size();
}

// What a finished run printed and wrote, checked the same way for both forms of the run.
void check_run(const std::vector<std::string>& out, const fs::path& folder) {
  ASSERT_GE(out.size(), 4u);
  size_t n = 0;
  ASSERT_TRUE(whole_match(out[0], "[1/2] 관심업종 %zu개 종목을 대상으로 스크리닝 시작...%n", &n)) << out[0];
  EXPECT_GT(n, 1000u);  // theme file plus 200 + 200 + 200 + up to 500, less overlaps

  std::vector<size_t> steps;
  size_t i = 1, found = 0, done = 0, total = 0;
  for (; i < out.size() && whole_match(out[i], "  ... %zu/%zu 진행, 현재 %zu건 발견%n", &done, &total, &found); ++i) {
    steps.push_back(done);
    EXPECT_EQ(total, n);
  }
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), n);
  EXPECT_EQ(steps.size(), n / 10 + (n % 10 ? 1 : 0));
  for (size_t k = 0; k + 1 < steps.size(); ++k) EXPECT_EQ(steps[k], 10 * (k + 1));

  const std::string today = core::iso_date(core::today_local());
  std::string ymd = today;
  ymd.erase(7, 1);
  ymd.erase(4, 1);
  const fs::path report_path = folder / fs::u8path("신규종목_스크리닝_" + ymd + ".txt");
  const fs::path month_path = folder / fs::u8path("이달의_추천종목.txt");
  ASSERT_LT(i + 2, out.size());
  EXPECT_EQ(out[i], "");
  EXPECT_EQ(out[i + 1], "===== 신규종목 스크리닝 · " + today + " (관심업종 " + std::to_string(n) + "개 대상) =====");
  ASSERT_EQ(out.size(), i + 1 + found + 7 + 3);  // report: header, hits, empty line, five notes
  std::vector<std::string> hit_lines(out.begin() + static_cast<long>(i + 2),
                                     out.begin() + static_cast<long>(i + 2 + found));
  EXPECT_EQ(out[out.size() - 3], "");
  EXPECT_EQ(out[out.size() - 2], "[저장됨] 이달의 추천종목 캐시 갱신: " + storage::to_utf8(month_path));
  EXPECT_EQ(out.back(), "[저장됨] " + storage::to_utf8(report_path));

  // The demo's scripted breakout 삼성전자 is filed under two themes and passes under both.
  EXPECT_GT(found, 0u);
  int samsung = 0;
  for (const auto& l : hit_lines) {
    if (l.rfind("- [반도체] 삼성전자(005930)  현재가 ", 0) == 0 ||
        l.rfind("- [인공지능(AI)] 삼성전자(005930)  현재가 ", 0) == 0)
      ++samsung;
  }
  EXPECT_EQ(samsung, 2);

  // The report file holds the printed report.
  std::string printed;
  for (size_t k = i + 1; k < out.size() - 3; ++k) printed += (printed.empty() ? "" : "\n") + out[k];
  EXPECT_EQ(testsupport::read_file(report_path), printed);

  const auto month = lines_of(testsupport::read_file(month_path));
  ASSERT_EQ(month.size(), found + 2);
  EXPECT_EQ(month[0], "기준월:" + today.substr(0, 7));
  EXPECT_EQ(month[1], "생성일:" + today);

  const auto cache =
      nlohmann::ordered_json::parse(testsupport::read_file(folder / fs::u8path("_krx_시가총액_캐시.json")));
  EXPECT_EQ(cache["KOSPI"].size(), 500u);
  EXPECT_EQ(cache["KOSDAQ"].size(), 500u);
}

#ifdef _WIN32
const std::string kProgram = "신규종목_스크리닝.exe";
#else
const std::string kProgram = "신규종목_스크리닝";
#endif

fs::path program_folder() {
  return storage::base_dir();  // the build's program folder, with the shipped data files
}

TEST(ScreeningEndToEnd, InProcessOnTheSampleMarket) {
  const fs::path theme_file = program_folder() / fs::u8path("관심업종.csv");
  ASSERT_TRUE(fs::exists(theme_file));
  testsupport::TempDir dir;
  fs::copy_file(theme_file, dir / "관심업종.csv");
  testsupport::start_pinned_demo();
  storage::set_base_dir_for_tests(dir.path());
  std::vector<std::string> out, err;
  const int rc = screener::run_screening_cli([&](const std::string& l) { out.push_back(l); },
                                             [&](const std::string& l) { err.push_back(l); });
  storage::set_base_dir_for_tests({});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(err.empty()) << err.front();
  // "\n[저장됨] ..." is one printed line starting with a line break.
  std::vector<std::string> split;
  for (const auto& l : out)
    for (auto& part : lines_of(l)) split.push_back(part);
  check_run(split, dir.path());

  // The sample market knows every stock of the universe, the theme file's included: each entry
  // costs one download, as against the real services. Names with the words of the exclusion
  // list never reach it, though the sample KRX listing has some.
  storage::set_base_dir_for_tests(dir.path());
  const auto universe = screener::get_theme_universe();
  storage::set_base_dir_for_tests({});
  const sample_market::World& world = sample_market::demo_market()->world();
  for (const auto& e : universe) {
    std::string code = e.code;
    if (!world.find(code)) std::replace(code.begin(), code.end(), '-', '.');  // the world keeps BRK.B
    EXPECT_NE(world.find(code), nullptr) << e.code << " " << e.name;
    if (!core::is_krx_code(e.code)) continue;
    for (const auto& word : screener::EXCLUDE_KEYWORDS) EXPECT_EQ(e.name.find(word), std::string::npos) << e.name;
  }
  int excluded_in_listing = 0;
  for (const auto& in : world.instruments())
    for (const auto& word : screener::EXCLUDE_KEYWORDS)
      if (in.kind == sample_market::Kind::KrShare && in.name.find(word) != std::string::npos) ++excluded_in_listing;
  EXPECT_GT(excluded_in_listing, 0);
}

// Every route that serves daily bars, faulted one way.
const char* const CHART_ROUTES[] = {"naver_fchart", "/naver_api/siseJson.naver",
                                    "/naver_mobile/front-api/external/chart", "/yahoo_chart/v8/finance/chart"};

// The last good results a failed run must leave alone: the month's file and today's report.
struct EarlierResults {
  explicit EarlierResults(const fs::path& folder)
      : month(folder / fs::u8path("이달의_추천종목.txt")),
        report(folder / fs::u8path("신규종목_스크리닝_" + ymd() + ".txt")) {
    testsupport::write_file(month, MONTH_TEXT);
    testsupport::write_file(report, REPORT_TEXT);
  }
  static std::string ymd() {
    std::string d = core::iso_date(core::today_local());
    d.erase(7, 1);
    d.erase(4, 1);
    return d;
  }
  void expect_untouched() const {
    EXPECT_EQ(testsupport::read_file(month), MONTH_TEXT);
    EXPECT_EQ(testsupport::read_file(report), REPORT_TEXT);
  }
  static constexpr const char* MONTH_TEXT =
      "기준월:2026-12\n생성일:2026-12-01\n005930,삼성전자,71500,88800,거래량 동반 저항돌파,3.10,반도체";
  static constexpr const char* REPORT_TEXT = "===== 신규종목 스크리닝 · earlier =====";
  fs::path month, report;
};

// The price sources failing on every chart route: the run is a failure that says so, exits 1
// after a few dozen entries, and leaves the last results as they were.
TEST(ScreeningEndToEnd, OutageOfThePriceSourcesIsAFailureThatKeepsTheLastResults) {
  testsupport::TempDir dir;
  fs::copy_file(program_folder() / fs::u8path("관심업종.csv"), dir / "관심업종.csv");
  testsupport::start_pinned_demo();  // the process's one demo market has one day, whichever test starts it
  sample_market::Knobs& knobs = sample_market::demo_market()->knobs();
  const EarlierResults earlier(dir.path());
  for (const sample_market::FaultKind kind :
       {sample_market::FaultKind::Http5xx, sample_market::FaultKind::Reset, sample_market::FaultKind::Malformed,
        sample_market::FaultKind::Truncated}) {
    SCOPED_TRACE(std::string(sample_market::fault_name(kind)));
    for (const char* route : CHART_ROUTES) knobs.add_fault({route, kind, -1});
    storage::set_base_dir_for_tests(dir.path());
    std::vector<std::string> out, err;
    const int rc = screener::run_screening_cli([&](const std::string& l) { out.push_back(l); },
                                               [&](const std::string& l) { err.push_back(l); });
    storage::set_base_dir_for_tests({});
    knobs.clear_faults();
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(
        err[0].starts_with("시세 정보 서버가 응답하지 않아 스크리닝을 마치지 못했습니다 (확인한 30개 종목 중 30개"))
        << err[0];
    for (const auto& l : out) EXPECT_EQ(l.find("조건에 해당하는 종목이 없습니다"), std::string::npos) << l;
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back().starts_with("  ... 30/")) << out.back();
    earlier.expect_untouched();
  }
}

struct ProgramRun {
  int exit_code = -1;
  std::string out;
};

#ifdef _WIN32
// The arguments are words separated by single spaces.
ProgramRun run_program(const fs::path& exe, const std::string& args) {
  std::vector<std::string> words;
  for (size_t at = 0; at < args.size();) {
    const size_t end = std::min(args.find(' ', at), args.size());
    if (end > at) words.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  testsupport::TempDir out_dir;
  const fs::path out = out_dir / "out.txt";
  ProgramRun r;
  r.exit_code = testsupport::run_program(exe, words, out, out);
  r.out = testsupport::read_file(out);
  return r;
}
#else
ProgramRun run_program(const fs::path& exe, const std::string& args) {
  ProgramRun r;
  const std::string cmd = "'" + exe.string() + "' " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
#endif

TEST(ScreeningEndToEnd, ProgramWritesBothFiles) {
  const std::string name = kProgram;
  const fs::path exe = program_folder() / fs::u8path(name);
  ASSERT_TRUE(fs::exists(exe));
  // A copy in its own folder: the program writes beside itself.
  testsupport::TempDir dir;
  fs::copy_file(exe, dir / name);
  fs::copy_file(program_folder() / fs::u8path("관심업종.csv"), dir / "관심업종.csv");
  const fs::path copy = dir / name;
  // Its own per-user folder: the stored quotes of the real one may be another version's.
  testsupport::ScopedEnv local("LOCALAPPDATA", storage::to_utf8(dir / "local"));

  // The program's report is dated by its pinned day; this process reads it on the same day.
  today::pin(testsupport::DEMO_DAY);
  const ProgramRun run = run_program(copy, std::string("--demo --demo-today ") + testsupport::DEMO_DAY_ISO);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  auto out = lines_of(run.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "");  // every line ends with a line feed
  out.pop_back();
  check_run(out, dir.path());

  const ProgramRun bad = run_program(copy, "--what");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.out.find("알 수 없는 인수: --what"), std::string::npos) << bad.out;
  const ProgramRun knob = run_program(copy, "--demo-latency-ms 5");
  EXPECT_EQ(knob.exit_code, 2);
  EXPECT_NE(knob.out.find("--demo 와 함께만"), std::string::npos) << knob.out;
}

TEST(ScreeningEndToEnd, ProgramOnDeadPriceSourcesExitsOneAndKeepsTheFiles) {
  testsupport::TempDir dir;
  fs::copy_file(program_folder() / fs::u8path(kProgram), dir / kProgram);
  fs::copy_file(program_folder() / fs::u8path("관심업종.csv"), dir / "관심업종.csv");
  testsupport::ScopedEnv local("LOCALAPPDATA", storage::to_utf8(dir / "local"));
  const EarlierResults earlier(dir.path());
  std::string args = "--demo";
  for (const char* route : CHART_ROUTES) args += std::string(" --demo-fault ") + route + "=5xx";
  const ProgramRun run = run_program(dir / kProgram, args);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("시세 정보 서버가 응답하지 않아 스크리닝을 마치지 못했습니다 (확인한 30개 종목 중 30개"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("조건에 해당하는 종목이 없습니다"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[저장됨]"), std::string::npos) << run.out;
  earlier.expect_untouched();
}

}  // namespace
