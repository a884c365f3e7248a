// The swap script run for real on a scratch installed layout.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include "maintenance/update.h"
#include "tests/maintenance/fixtures.h"

namespace fs = std::filesystem;
using maintenance::UpdatePaths;

namespace {

constexpr double kPause = 0.01;  // the real script pauses a second between attempts

// Waits (at most 10 s) until `done` holds; the programs the script starts run on their own.
template <class F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#ifdef _WIN32
std::wstring quoted(const fs::path& p) {
  return L"\"" + p.wstring() + L"\"";
}
// A Korean folder name with a space: the script's arguments go through cmd.exe's quoting.
const char* const kProgramFolder = "라온 프로그램";
#else
std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}
const char* const kProgramFolder = "program";
#endif

class SwapScript : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = UpdatePaths::for_executable(mtest::make_install(dir / kProgramFolder, "old"));
    // The user's files beside the program.
    testsupport::write_file(paths.program_dir / "관심업종.csv", "사용자 데이터");
    // The unpacked new version.
    fs::create_directories(paths.new_internal_dir);
    testsupport::write_file(paths.new_executable, mtest::recording_program("new"));
    fs::permissions(paths.new_executable, fs::perms(0755), fs::perm_options::replace);
    testsupport::write_file(paths.new_internal_dir / maintenance::RUNTIME_MARKER, "runtime new");
    testsupport::write_file(paths.new_internal_dir / maintenance::DATA_DEFAULTS_ARCHIVE, "defaults new");
    testsupport::write_file(paths.new_internal_dir / "version.txt", "new");
    maintenance::write_swap_script(paths.script, kPause);
  }

#ifdef _WIN32
  // Runs the script to its end under cmd.exe (the program it starts runs on).
  int run() {
    // cmd /c "<script> <args>": the whole command in one more pair of quotes.
    const std::wstring cmd = L"\"" + quoted(paths.script) + L" " + quoted(paths.executable) + L" " +
                             quoted(paths.new_executable) + L" " + quoted(paths.internal_dir) + L" " +
                             quoted(paths.new_internal_dir) + L" " + quoted(paths.extracted) + L"\"";
    return _wsystem(cmd.c_str());
  }
#else
  // Runs the script to its end (the program it starts runs on).
  int run(const std::string& extra = "") {
    const std::string cmd = "/bin/sh " + quoted(paths.script) + " " + quoted(paths.executable) + " " +
                            quoted(paths.new_executable) + " " + quoted(paths.internal_dir) + " " +
                            quoted(paths.new_internal_dir) + " " + quoted(paths.extracted) + " " + extra;
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif

  std::string started() const {
    const fs::path f = paths.program_dir / "started.txt";
    if (!eventually([&] { return fs::exists(f) && !testsupport::read_file(f).empty(); })) return "";
    return testsupport::read_file(f);
  }

  void expect_cleaned_up() const {
#ifdef _WIN32
    // Wine's cmd.exe ignores the script's last line, "(goto) 2>nul & del "%~f0"".
    const bool can_see_deletion = !testsupport::under_wine();
#else
    const bool can_see_deletion = true;
#endif
    if (can_see_deletion) {
      EXPECT_FALSE(fs::exists(paths.script)) << "the script deletes itself";
    }
    EXPECT_FALSE(fs::exists(paths.extracted));
    fs::path exe_backup = paths.executable;
    exe_backup += ".bak";
    fs::path internal_backup = paths.internal_dir;
    internal_backup += "_bak";
    EXPECT_FALSE(fs::exists(exe_backup));
    EXPECT_FALSE(fs::exists(internal_backup));
    EXPECT_EQ(testsupport::read_file(paths.program_dir / "관심업종.csv"), "사용자 데이터");
  }

  testsupport::TempDir dir;
  UpdatePaths paths;
};

TEST_F(SwapScript, SuccessInstallsAndStartsTheNewVersion) {
  // A backup left by an earlier, interrupted swap does not get in the way.
  fs::path leftover = paths.internal_dir;
  leftover += "_bak";
  fs::create_directories(leftover / "old.dll");
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(started(), "new\n");
  EXPECT_EQ(testsupport::read_file(paths.executable), mtest::recording_program("new"));
  EXPECT_EQ(testsupport::read_file(paths.internal_dir / "version.txt"), "new");
  EXPECT_TRUE(maintenance::internal_dir_complete(paths.internal_dir));
  expect_cleaned_up();
}

TEST_F(SwapScript, NewInternalFolderWithoutRuntimeMarkerRollsBack) {
  fs::remove(paths.new_internal_dir / maintenance::RUNTIME_MARKER);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(started(), "old\n");
  EXPECT_EQ(testsupport::read_file(paths.executable), mtest::recording_program("old"));
  EXPECT_EQ(testsupport::read_file(paths.internal_dir / "version.txt"), "old");
  EXPECT_TRUE(maintenance::internal_dir_complete(paths.internal_dir));
  expect_cleaned_up();
}

#ifdef _WIN32

// The running program holds files of its internal folder open (its DLLs), so Windows refuses to
// rename the folder: the script retries, then puts the old version back and starts it again.
TEST_F(SwapScript, WhileTheInternalFolderIsHeldTheOldVersionComesBack) {
  if (testsupport::under_wine()) GTEST_SKIP() << "wine renames a folder with an open file in it";
  const fs::path held_file = paths.internal_dir / maintenance::RUNTIME_MARKER;
  HANDLE held = CreateFileW(held_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const int rc = run();
  CloseHandle(held);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(started(), "old\n");
  EXPECT_EQ(testsupport::read_file(paths.executable), mtest::recording_program("old"));
  EXPECT_EQ(testsupport::read_file(paths.internal_dir / "version.txt"), "old");
  expect_cleaned_up();
}

TEST_F(SwapScript, StartedDetachedItSwapsAndStartsTheNewVersion) {
  // CreateProcessW, cmd.exe and the quoting of a Korean folder with a space; nothing here
  // holds the internal folder, so the swap goes through at once.
  maintenance::start_swap_script(paths);
  EXPECT_EQ(started(), "new\n");
  EXPECT_EQ(testsupport::read_file(paths.executable), mtest::recording_program("new"));
  EXPECT_EQ(testsupport::read_file(paths.internal_dir / "version.txt"), "new");
  EXPECT_TRUE(eventually([&] { return !fs::exists(paths.extracted); }));
}

#else

TEST_F(SwapScript, GivesUpWithoutRestartWhileTheProgramStillRuns) {
  // This test process stands for a program that never ends.
  ASSERT_EQ(run(std::to_string(::getpid())), 0);
  EXPECT_EQ(testsupport::read_file(paths.executable), mtest::recording_program("old"));
  EXPECT_EQ(testsupport::read_file(paths.internal_dir / "version.txt"), "old");
  EXPECT_FALSE(fs::exists(paths.program_dir / "started.txt"));
  expect_cleaned_up();
}

TEST_F(SwapScript, StartedDetachedItWaitsForTheProgram) {
  // start_swap_script hands over this process's id: the script waits for it, and since this
  // process keeps running it gives up after its attempts and removes itself.
  maintenance::start_swap_script(paths);
  ASSERT_TRUE(eventually([&] { return !fs::exists(paths.script); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(paths.extracted); }));
  EXPECT_EQ(testsupport::read_file(paths.executable), mtest::recording_program("old"));
  EXPECT_FALSE(fs::exists(paths.program_dir / "started.txt"));
}

#endif

TEST(SwapScriptText, WindowsScriptIsAsciiWithCrLf) {
  const std::string bat = maintenance::detail::windows_swap_script(1.0);
  for (std::size_t i = 0; i < bat.size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(bat[i]), 0x80u) << "at " << i;
    if (bat[i] == '\n') {
      ASSERT_TRUE(i > 0 && bat[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_NE(bat.find("ping -n 2 127.0.0.1"), std::string::npos);
  EXPECT_NE(bat.find(std::string("\\") + maintenance::RUNTIME_MARKER), std::string::npos);
  EXPECT_NE(bat.find("del /f /q \"%~f0\""), std::string::npos);
}

}  // namespace
