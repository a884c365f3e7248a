// The signal history of the command line: each replayed day is what the one-stock JSON object
// says of the table cut at that day, on a sample-market history, and the program's --history.
#include "programs/analysis_report/history.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <numbers>
#include <vector>

#include "engine/price_data.h"
#include "platform/storage.h"
#include "programs/analysis_report/report.h"
#include "tests/support/demo_day.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Copies the first rows bars, so the result knows nothing of later days. rows must not exceed the
// table's size, as the columns are indexed without a check.
core::PriceTable head(const core::PriceTable& t, size_t rows) {
  core::PriceTable out;
  for (size_t i = 0; i < rows; ++i) out.push_back(t.dates[i], t.Open[i], t.High[i], t.Low[i], t.Close[i], t.Volume[i]);
  return out;
}

// Cut days: the first and the last replayed day, the first three days of each signal and of each
// verdict, and days spread evenly over the rest.
std::set<size_t> cut_days(const std::vector<analysis::DayReading>& days) {
  // days must not be empty, or days.size() - 1 would wrap around to a huge index.
  std::set<size_t> picked = {0, days.size() - 1};
  std::map<std::string, int> taken;
  // The counter is read before it is raised, so the first three days of a kind see 0, 1 and 2 and
  // are picked, and the fourth sees 3. The "v" prefix keeps verdicts and signals apart in the one
  // map.
  for (size_t k = 0; k < days.size(); ++k) {
    if (taken[days[k].stage4]++ < 3) picked.insert(k);
    if (taken["v" + std::string(core::to_text(days[k].action))]++ < 3) picked.insert(k);
  }
  // The step is a whole-number division, so at least 40 days are needed for it to be above zero.
  // With 600 days it is 15, which gives 40 evenly spread picks; the set drops those already
  // chosen.
  for (size_t k = 0; k < days.size(); k += days.size() / 40) picked.insert(k);
  return picked;
}

TEST(SignalHistoryJson, EveryCutDayMatchesTheOneStockObject) {
  // The demo market must be running before fetch_daily() is called, since the bars come from it.
  testsupport::start_pinned_demo();
  std::set<std::string> signals_seen;
  size_t compared = 0;
  for (const char* code : {"005930", "042700"}) {
    SCOPED_TRACE(code);
    const core::PriceTable daily = core::fetch_daily(code, 12);
    ASSERT_GT(daily.size(), 600u);
    const analysis::SignalHistory h = analysis::signal_history(daily);
    const json all = core::history_json(code, "", daily, h);
    ASSERT_EQ(all["days"].size(), h.days.size());
    for (size_t k : cut_days(h.days)) {
      const json& day = all["days"][k];
      // row is the index of the day's own bar, so row + 1 bars end exactly on that day. A replay
      // that looked at later bars would differ from this report.
      const json one = core::report_json(code, "", head(daily, h.days[k].row + 1));
      SCOPED_TRACE(day.dump());
      EXPECT_EQ(day["date"], one["date"]);
      EXPECT_EQ(day["stage3"], one["stage3"]["code"]);
      EXPECT_EQ(day["stage4"], one["stage4"]["code"]);
      EXPECT_EQ(day["action"], one["verdict"]["action"]);
      EXPECT_EQ(day["score"], one["verdict"]["score"]);
      EXPECT_EQ(day["price_action"], one["price_action"]["점수100"]);
      signals_seen.insert(day["stage4"].get<std::string>());
      ++compared;
    }
  }
  // These two checks keep the test from passing on too little: enough days were compared, and each
  // of the five signals occurred at least once among them.
  EXPECT_GE(compared, 50u);
  EXPECT_EQ(signals_seen, (std::set<std::string>{"S-경고", "S-돌파", "S-반등", "S-이탈", "S-관망"}));
}

#ifdef _WIN32
// The analysis program is expected in the same folder as the test executable, so the path does not
// depend on the working directory.
fs::path program() {
  wchar_t buf[4096];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  return fs::path(std::wstring(buf, n)).parent_path() / fs::u8path("매매알고리즘_분석.exe");
}
#else
fs::path program() {
  char buf[4096];
  // readlink() writes no terminating zero, so one byte of the buffer is held back for the one
  // added below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return fs::path(buf).parent_path() / fs::u8path("매매알고리즘_분석");
}
#endif

// Runs the program in the test's own per-user folder; arguments are the test's own paths and words.
std::string run(const std::vector<std::string>& args, const testsupport::TempDir& dir, int& status) {
  const fs::path out = dir / "stdout.txt";
#ifdef _WIN32
  // The child process inherits this variable, and the override ends when the function returns.
  testsupport::ScopedEnv local("LOCALAPPDATA", storage::to_utf8(dir.path()));
  status = testsupport::run_program(program(), args, out, dir / "stderr.txt");
#else
  // Every word is put in single quotes for the shell, so spaces are fine but a single quote inside
  // a path or argument would end the quoting early.
  std::string cmd = "LOCALAPPDATA='" + dir.path().string() + "' XDG_CONFIG_HOME='" + dir.path().string() + "' '" +
                    program().string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + out.string() + "' 2>/dev/null </dev/null";
  const int ws = std::system(cmd.c_str());
  // std::system() returns a wait status, not the exit code. A program ended by a signal has no
  // exit code and is reported as -1.
  status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
#endif
  return testsupport::read_file(out);
}

TEST(SignalHistoryProgram, HistoryFromACsvAsJsonAndText) {
  testsupport::TempDir dir;
  // A wave with a volume burst every 23 bars: calls of several kinds in 300 bars.
  std::string csv = "Date,Open,High,Low,Close,Volume\n";
  core::Date d = core::make_date(2023, 1, 2);
  double prev = 100;
  for (int i = 0; i < 300; ++i, d += std::chrono::days{1}) {
    // Bars fall on weekdays: after a Friday the loop header moves to Saturday, and this loop steps
    // twice more to Monday.
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    // A slow rise of 0.05 a bar, about 15 over the whole series, under a wave of 25 bars and a
    // smaller, faster one. The price thus keeps turning, which gives the rules something to call.
    const double c = 100 + 0.05 * i + 6 * std::sin(2 * std::numbers::pi * i / 25) + 2 * std::sin(i * 0.7);
    const double v = i % 23 == 0 ? 5000 : 1000 + 10 * (i % 7);
    char line[200];
    // Each bar opens at the previous close, and high and low are taken from the larger and smaller
    // of open and close, so every bar is consistent in itself.
    std::snprintf(line, sizeof line, "%s,%.6f,%.6f,%.6f,%.6f,%.0f\n", core::iso_date(d).c_str(), prev,
                  std::max(prev, c) * 1.004, std::min(prev, c) * 0.996, c, v);
    csv += line;
    prev = c;
  }
  const fs::path file = dir / "bars.csv";
  testsupport::write_file(file, csv);

  int status = -1;
  const json j = json::parse(run({"--history", "--json", "--csv", storage::to_utf8(file), "000000"}, dir, status));
  ASSERT_EQ(status, 0);
  // The first replayed day needs HISTORY_MIN_BARS bars and each later bar adds one day, hence the
  // + 1. If the minimum were 60, 300 bars would give 241 days.
  EXPECT_EQ(j["days"].size(), 300 - analysis::HISTORY_MIN_BARS + 1);
  EXPECT_EQ(j["date"], j["days"].back()["date"]);
  ASSERT_FALSE(j["calls"].empty());
  size_t summed = 0;
  // Every call must be counted under exactly one action, so the rows add up to the list of calls.
  for (const auto& row : j["summary"]["by_action"]) summed += row["calls"].get<size_t>();
  EXPECT_EQ(summed, j["calls"].size());
  // Calls in the last 60 bars have no 60-day result and are counted apart.
  size_t pending = 0, open_calls = 0;
  for (const auto& row : j["summary"]["by_signal"]) pending += row["pending_60"].get<size_t>();
  // is_null() adds 1 for each call without a 60-day result; the total must agree with the pending
  // counts grouped by signal.
  for (const auto& c : j["calls"]) open_calls += c["return_60_pct"].is_null();
  EXPECT_EQ(pending, open_calls);

  // The same file in text form: both summaries, the disclaimer and a line starting with the date
  // of the first JSON call must appear.
  const std::string text = run({"--history", "--csv", storage::to_utf8(file), "000000"}, dir, status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(text.find("[판정별 요약]"), std::string::npos);
  EXPECT_NE(text.find("[신호별 요약]"), std::string::npos);
  EXPECT_NE(text.find(analysis::HISTORY_DISCLAIMER), std::string::npos);
  EXPECT_NE(text.find(j["calls"][0]["date"].get<std::string>() + " | "), std::string::npos);
}

}  // namespace
