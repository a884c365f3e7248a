#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/storage.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, CreatesAndReplacesKeepingThePermissionBits) {
  TempDir tmp;
  const fs::path p = tmp / "보유종목.csv";
  atomic_file::write(p, "first");
  EXPECT_EQ(atomic_file::read(p), "first");
#ifndef _WIN32
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
#endif
  atomic_file::write(p, std::string("second\0line", 11));
  EXPECT_EQ(atomic_file::read(p), std::string("second\0line", 11));
#ifndef _WIN32
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(entries(tmp.path()), 1u);
  EXPECT_EQ(atomic_file::read(tmp / "없음.txt"), std::nullopt);
  EXPECT_EQ(atomic_file::read(tmp.path()), std::nullopt);
}

#ifdef _WIN32

// The old file held open by another program cannot be replaced while held (a clear error, the
// old file whole, no temporary left); released within the retry time, the new content lands.
TEST(AtomicFile, FileHeldOpenElsewhere) {
  TempDir tmp;
  const fs::path p = tmp / "관심종목.csv";
  atomic_file::write(p, "old content");
  auto hold = [&](DWORD share) {
    return CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  HANDLE h = hold(FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string message;
  try {
    atomic_file::write(p, "new content");
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  CloseHandle(h);
  EXPECT_NE(message.find("파일을 저장하지 못했습니다"), std::string::npos) << message;
  EXPECT_NE(message.find("관심종목.csv"), std::string::npos) << message;
  EXPECT_NE(message.find("다른 프로그램이"), std::string::npos) << message;
  EXPECT_EQ(atomic_file::read(p), "old content");
  EXPECT_EQ(entries(tmp.path()), 1u);

  h = hold(FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread release([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseHandle(h);
  });
  atomic_file::write(p, "after release");
  release.join();
  EXPECT_EQ(atomic_file::read(p), "after release");
  EXPECT_EQ(entries(tmp.path()), 1u);
}

#else

// A write that fails half-way (here: the file-size limit) must leave the old file whole.
TEST(AtomicFile, FailedWriteLeavesTheOldFile) {
  TempDir tmp;
  const fs::path p = tmp / "관심종목.csv";
  atomic_file::write(p, "old content");

  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    atomic_file::write(p, std::string(64 * 1024, 'x'));
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_NE(message.find("파일을 저장하지 못했습니다"), std::string::npos) << message;
  EXPECT_NE(message.find("관심종목.csv"), std::string::npos) << message;
  EXPECT_EQ(atomic_file::read(p), "old content");
  EXPECT_EQ(entries(tmp.path()), 1u);  // the temporary file is gone
}

#endif

TEST(AtomicFile, RenameThatCannotHappenLeavesTheTargetAlone) {
  TempDir tmp;
  const fs::path target = tmp / "target";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  try {
    atomic_file::write(target, "bytes");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(storage::to_utf8(target)), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries(tmp.path()), 1u);

  EXPECT_THROW(atomic_file::write(tmp / "missing-folder" / "x.txt", "bytes"), std::runtime_error);
}

#ifndef _WIN32
// Links, permission bits and process ids as Linux has them.

// A list kept in a synced folder through a link: the link stays and its file gets the bytes,
// also through a chain of relative links and when the end does not exist yet.
TEST(AtomicFile, WritesThroughSymbolicLinks) {
  TempDir tmp;
  fs::create_directories(tmp / "synced");
  fs::create_directories(tmp / "lists");
  const fs::path real = tmp / "synced" / "보유종목.csv";
  atomic_file::write(real, "old");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("../synced/보유종목.csv", tmp / "lists" / "hop.csv");
  const fs::path link = tmp / "lists" / "보유종목.csv";
  fs::create_symlink("hop.csv", link);

  atomic_file::write(link, "new");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tmp / "lists" / "hop.csv")));
  EXPECT_EQ(testsupport::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(tmp / "lists"), 2u);  // no temporary file left beside the links
  EXPECT_EQ(entries(tmp / "synced"), 1u);

  const fs::path dangling = tmp / "lists" / "관심종목.csv";
  fs::create_symlink(tmp / "synced" / "관심종목.csv", dangling);
  atomic_file::write(dangling, "watch");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
  EXPECT_EQ(testsupport::read_file(tmp / "synced" / "관심종목.csv"), "watch");

  fs::create_symlink("loop-b", tmp / "loop-a");
  fs::create_symlink("loop-a", tmp / "loop-b");
  EXPECT_THROW(atomic_file::write(tmp / "loop-a", "x"), std::runtime_error);
}

TEST(AtomicFile, PrivateWriteIsOwnerOnlyWhateverTheOldBits) {
  TempDir tmp;
  const fs::path p = tmp / "토스api_설정.json";
  testsupport::write_file(p, "old");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  atomic_file::write_private(p, "{}");
  EXPECT_EQ(atomic_file::read(p), "{}");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  atomic_file::write_private(tmp / "new.json", "{}");
  EXPECT_EQ(fs::status(tmp / "new.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Temporary files of a killed writer go; those of a running process (this one, or another
// that still runs) stay unless they are older than a day; other names are never touched.
TEST(AtomicFile, RemovesStaleTemporaryFilesOnly) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its pid now names no running process
  const std::string dead = std::to_string(child), self = std::to_string(getpid());
  const std::string parent = std::to_string(getppid());

  TempDir tmp;
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"보유종목.csv.tmp-" + dead + "-0", false, true},
      {"app_auth.dat.tmp-" + dead + "-17", false, true},
      {"보유종목.csv.tmp-" + self + "-3", false, false},
      {"관심종목.csv.tmp-" + parent + "-0", false, false},
      {"관심종목.csv.tmp-" + parent + "-1", true, true},
      {"보유종목.csv", true, false},
      {"notes.tmp-" + dead, false, false},
      {"notes.tmp-" + dead + "-", false, false},
      {"notes.tmp-x" + dead + "-1", false, false},
      {".tmp-" + dead + "-1", false, false},
  };
  for (const auto& c : cases) {
    testsupport::write_file(tmp / c.name, "partial");
    if (c.old) fs::last_write_time(tmp / c.name, fs::file_time_type::clock::now() - std::chrono::hours(25));
  }
  fs::create_directories(tmp / "sub");
  testsupport::write_file(tmp / "sub" / ("x.tmp-" + dead + "-0"), "elsewhere");

  size_t expected = 0;
  for (const auto& c : cases) expected += c.removed;
  EXPECT_EQ(atomic_file::remove_stale_temps(tmp.path()), expected);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(tmp / "sub" / ("x.tmp-" + dead + "-0")));
  EXPECT_EQ(atomic_file::remove_stale_temps(tmp / "missing"), 0u);
}

#endif

}  // namespace
