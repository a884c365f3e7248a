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

}  // namespace
