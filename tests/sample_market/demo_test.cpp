// --demo: the in-process market, every service address pointed at it, the live reader set.
#include "sample_market/demo.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "market_data/reader.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "platform/today.h"

using namespace sample_market;

// Runs the in-process steps in one test because they share one market: setup_demo starts it, and
// the later start_demo calls act on that same instance.
TEST(Demo, StartsOnceAndPointsEverythingAtIt) {
  // A Sunday after the exchange's year-end and New Year closing: the world ends on it, its last
  // bar is the last trading day before it, and the program's today is that Sunday too.
  std::vector<std::string> words = {"prog", "--demo", "--demo-latency-ms", "0", "005930", "--demo-today", "2027-01-03"};
  // These pointers refer to the buffers of the strings in words, so words must stay unchanged
  // while argv is in use. The closing nullptr copies the shape of main's argv and is not counted
  // in argc.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  const auto address = setup_demo(argc, argv.data());
  ASSERT_TRUE(address);
  EXPECT_EQ(address->rfind("http://127.0.0.1:", 0), 0u);
  // Seven words go in. The flag, the two options and their two values are taken out, which leaves
  // "prog" and "005930" for the program's own parsing.
  EXPECT_EQ(argc, 2);
  ASSERT_NE(demo_market(), nullptr);
  EXPECT_EQ(demo_market()->address(), *address);
  EXPECT_EQ(start_demo(), *address);  // a second start reuses the running market

  for (const auto& [service, real] : sources::defaults()) EXPECT_EQ(sources::base(service), *address + "/" + service);

  const core::Date today = demo_market()->world().today();
  EXPECT_EQ(today, core::make_date(2027, 1, 3));
  EXPECT_EQ(today::local(), today);
  // The window runs from 2026-12-04 to 2027-01-03, so it holds trading days although it ends on a
  // closed one.
  auto bars = market_data::reader().daily("005930", today - std::chrono::days{30}, today);
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.dates.back(), core::make_date(2026, 12, 30));
  // A start that names a different day has to fail loudly, while the later start that leaves the
  // day unset is accepted.
  DemoArgs other_day;
  other_day.today = core::make_date(2027, 1, 4);
  EXPECT_THROW(start_demo(other_day), std::invalid_argument);  // the running market keeps its day
  EXPECT_TRUE(market_data::reader().daily("999999", today - std::chrono::days{30}, today).empty());
  auto krx = market_data::reader().listing("KRX");
  EXPECT_EQ(krx.rows.size(), 2800u);

  // Knobs given to a later start apply to the running market.
  DemoArgs slow;
  // The fault covers a single request: the first get below sees the 503 and the second gets 200.
  // Another request to this service in between would use the fault up.
  slow.faults.push_back(parse_fault("naver_fchart=5xx:1"));
  start_demo(slow);
  auto r = http::get(sources::url("naver_fchart", "/sise.nhn?symbol=005930&timeframe=day&count=5"));
  EXPECT_EQ(r.status, 503);
  r = http::get(sources::url("naver_fchart", "/sise.nhn?symbol=005930&timeframe=day&count=5"));
  EXPECT_EQ(r.status, 200);
}

TEST(Demo, WithoutTheFlagNothingStarts) {
  std::vector<std::string> words = {"prog", "005930"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = 2;
  // Only the return value and argc are checked, since a market started by another test in this
  // process may still be running.
  EXPECT_FALSE(setup_demo(argc, argv.data()));
  EXPECT_EQ(argc, 2);
}

#ifdef _WIN32
// The standalone program prints its address first and serves until it is ended.
TEST(Demo, StandaloneProgramPrintsItsAddress) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The program is looked up beside the test binary, so both must be built into the same
  // directory.
  const std::filesystem::path exe = std::filesystem::path(std::wstring(self, n)).parent_path() / "sample-market.exe";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // The pipe was created with both ends inheritable. The read end is taken back so that the child
  // receives only the end it writes to.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The quotes keep a path with spaces in one piece, and the string is mutable because
  // CreateProcessW may write into its command line.
  std::wstring command = L"\"" + exe.wstring() + L"\" --demo-latency-ms 20";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  // The parent must drop its own write end. Otherwise a child that exits without printing a
  // newline would leave ReadFile waiting for ever.
  CloseHandle(write_end);
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(read_end, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  CloseHandle(read_end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  EXPECT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  // A plain if rather than an ASSERT, because returning here would leave the child running.
  if (line.rfind("http://127.0.0.1:", 0) == 0) {
    auto r = http::get(line + "/naver_fchart/sise.nhn?symbol=069500&timeframe=day&count=3");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<item data="), std::string::npos);
  }
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE) << "it serves until ended";
  TerminateProcess(pi.hProcess, 9);
  // TerminateProcess only requests the end, so the wait gives the process up to ten seconds to be
  // gone.
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}
#else
// The standalone program prints its address first and serves until it is killed.
TEST(Demo, StandaloneProgramPrintsItsAddress) {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "sample-market";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child before the program starts: its stdout becomes the pipe, then the
  // unused read end is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The day uses the "=" form of an option while the latency uses two words, so both spellings are
  // covered. 29 February 2028 is a Tuesday, hence a last bar on that very day.
  std::string path = exe.string(), latency = "--demo-latency-ms", ms = "20", day = "--demo-today=2028-02-29";
  char* args[] = {path.data(), latency.data(), ms.data(), day.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, args, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy open, read would never report end of file if the child died before printing a
  // line.
  close(out[1]);
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;  // the address arrives before serving starts
  close(out[0]);
  EXPECT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  if (line.rfind("http://127.0.0.1:", 0) == 0) {
    auto r = http::get(line + "/naver_fchart/sise.nhn?symbol=069500&timeframe=day&count=3");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<item data="), std::string::npos);
    EXPECT_NE(r.body.find("<item data=\"20280229|"), std::string::npos) << r.body;  // its last bar
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal shows the program was still serving; had it exited by itself, waitpid would
  // report a normal exit instead.
  EXPECT_TRUE(WIFSIGNALED(status));
}
#endif
