#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  atomic_file::write(p, std::string("second\0line", 11));
  EXPECT_EQ(atomic_file::read(p), std::string("second\0line", 11));
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(tmp.path()), 1u);
  EXPECT_EQ(atomic_file::read(tmp / "없음.txt"), std::nullopt);
  EXPECT_EQ(atomic_file::read(tmp.path()), std::nullopt);
}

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

TEST(AtomicFile, RenameThatCannotHappenLeavesTheTargetAlone) {
  TempDir tmp;
  const fs::path target = tmp / "target";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  try {
    atomic_file::write(target, "bytes");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries(tmp.path()), 1u);

  EXPECT_THROW(atomic_file::write(tmp / "missing-folder" / "x.txt", "bytes"), std::runtime_error);
}

}  // namespace
