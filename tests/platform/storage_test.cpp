/*
 * Checks where the program keeps its data: the per-user root comes from environment variables,
 * with the program folder as last resort, and older files in the program folder are copied to the
 * new places while the originals stay. The fixture makes a program folder and a user folder in a
 * temporary directory and clears the variables. Each test sets its variables and files first and
 * calls storage::init() afterwards, because that call fixes the folders for the whole process
 * until the next init() or reset().
 */
#include "platform/storage.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using storage::from_utf8;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prog());
    fs::create_directories(user());
    // Stands in for the folder of the running executable, so the legacy files are looked for here
    // and not beside the test binary.
    storage::set_base_dir_for_tests(prog());
  }
  fs::path prog() const { return tmp.path() / "prog"; }
  // A Korean user name, as LOCALAPPDATA holds it on a Korean user's Windows.
  fs::path user() const { return tmp.path() / from_utf8("사용자 김라온"); }
  std::string user_text() const { return storage::to_utf8(user()); }

  // Writes a file with a modification time an hour in the past, and returns that time.
  static fs::file_time_type write_old(const fs::path& p, const std::string& bytes) {
    testsupport::write_file(p, bytes);
    // The time is set after the write, since writing would renew it. An hour's distance makes a
    // copy that got a fresh time easy to tell from one that kept the old time.
    auto t = fs::last_write_time(p) - std::chrono::hours(1);
    fs::last_write_time(p, t);
    return t;
  }

  // The folder comes first and so is destroyed last. The three variables start out unset, which
  // keeps the real user's folders out of every test.
  TempDir tmp;
  ScopedEnv local{"LOCALAPPDATA", std::nullopt};
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv home{"HOME", std::nullopt};
};

TEST_F(StorageTest, PerUserRootFollowsTheEnvironment) {
  struct Case {
    const char* what;
    // An empty optional means the variable is unset, while an empty string means it is set to
    // nothing; both must count as absent.
    std::optional<std::string> local, xdg, home;
    fs::path want;
  };
  const std::string u = user_text();
  // The /elsewhere values are decoys: if a variable of lower rank won, the root would differ from
  // the wanted one. With HOME alone, .local/share is added to it outside Windows.
  const Case cases[] = {
      {"LOCALAPPDATA", u, "/elsewhere/xdg", "/elsewhere/home", user()},
#ifdef _WIN32
      // Windows reads LOCALAPPDATA alone.
      {"empty LOCALAPPDATA, XDG", std::string(), u, "/elsewhere/home", prog()},
      {"HOME only", std::nullopt, std::nullopt, u, prog()},
#else
      {"empty LOCALAPPDATA, XDG", std::string(), u, "/elsewhere/home", user()},
      {"HOME only", std::nullopt, std::nullopt, u, user() / ".local" / "share"},
#endif
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, prog()},
  };
  for (const auto& c : cases) {
    // The overrides end with each pass, so no case inherits a variable from the one before. They
    // must stand before init(), which reads the environment anew on every call.
    ScopedEnv l("LOCALAPPDATA", c.local), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    storage::init();
    EXPECT_EQ(storage::user_root(), c.want) << c.what;
    EXPECT_EQ(storage::holdings_path(), c.want / from_utf8("라온마루/주식프로그램/보유종목.csv")) << c.what;
    EXPECT_EQ(storage::watchlist_path(), c.want / from_utf8("라온마루/주식프로그램/관심종목.csv")) << c.what;
    EXPECT_EQ(storage::shared_config_path(), c.want / from_utf8("라온마루/토스api_설정.json")) << c.what;
    EXPECT_EQ(storage::auth_path(), c.want / from_utf8("라온마루/주식/app_auth.dat")) << c.what;
    EXPECT_TRUE(fs::is_directory(storage::stock_shared_dir())) << c.what;
    EXPECT_TRUE(fs::is_directory(storage::auth_dir())) << c.what;
  }
  // Program files stay beside the program whichever user root was chosen; this runs after the last
  // case.
  EXPECT_EQ(storage::program_file("관심업종.csv"), prog() / from_utf8("관심업종.csv"));
}

TEST_F(StorageTest, InitFixesTheFoldersForTheRun) {
  ScopedEnv l("LOCALAPPDATA", user_text());
  storage::init();
  // This change comes after init() and must go unnoticed until reset() drops the stored folders;
  // the next user_root() then reads the new value.
  ScopedEnv later("LOCALAPPDATA", storage::to_utf8(tmp.path() / "other"));
  EXPECT_EQ(storage::user_root(), user());
  storage::detail::reset();
  EXPECT_EQ(storage::user_root(), tmp.path() / "other");
}

TEST_F(StorageTest, LegacyListsAreCopiedOnceWithTheirTimes) {
  ScopedEnv l("LOCALAPPDATA", user_text());
  const auto t_hold = write_old(prog() / from_utf8("보유종목.csv"), "holdings-old");
  write_old(prog() / from_utf8("관심종목.csv"), "watch-old");
  const fs::path shared = user() / from_utf8("라온마루/주식프로그램");
  fs::create_directories(shared);
  // Both places now hold a watchlist, while the holdings exist only as a legacy file. One init()
  // thus shows both outcomes: the missing list is copied and the present one is kept.
  testsupport::write_file(shared / from_utf8("관심종목.csv"), "watch-current");

  storage::init();
  EXPECT_EQ(testsupport::read_file(storage::holdings_path()), "holdings-old");
  EXPECT_EQ(fs::last_write_time(storage::holdings_path()), t_hold);
  EXPECT_EQ(testsupport::read_file(storage::watchlist_path()), "watch-current");
  // The legacy files stay where they were.
  EXPECT_EQ(testsupport::read_file(prog() / from_utf8("보유종목.csv")), "holdings-old");
  EXPECT_EQ(testsupport::read_file(prog() / from_utf8("관심종목.csv")), "watch-old");

  // The next start finds the destination and leaves the user's edits alone.
  testsupport::write_file(storage::holdings_path(), "holdings-edited");
  storage::init();
  EXPECT_EQ(testsupport::read_file(storage::holdings_path()), "holdings-edited");
  // No temporary files are left beside the lists.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
}

TEST_F(StorageTest, LegacyPasswordFileIsCopiedUnlessThePreferredFolderHasOne) {
  ScopedEnv l("LOCALAPPDATA", user_text());
  const auto t = write_old(prog() / "app_auth.dat", "legacy");
  storage::init();
  ASSERT_EQ(storage::auth_dir(), user() / from_utf8("라온마루/주식"));
  EXPECT_EQ(testsupport::read_file(storage::auth_path()), "legacy");
  EXPECT_EQ(fs::last_write_time(storage::auth_path()), t);
  EXPECT_TRUE(fs::exists(prog() / "app_auth.dat"));

  // With a current file in place, a second init() must not bring the legacy password file back
  // over it.
  testsupport::write_file(storage::auth_path(), "current");
  storage::init();
  EXPECT_EQ(testsupport::read_file(storage::auth_path()), "current");
}

TEST_F(StorageTest, PasswordFolderFallsBackToTheProgramFolder) {
  ScopedEnv l("LOCALAPPDATA", user_text());
  // A plain file takes the name of the parent folder, so the password folder cannot be created
  // below it, and the legacy file is then used where it lies.
  testsupport::write_file(user() / from_utf8("라온마루"), "a file where the folder should be");
  testsupport::write_file(prog() / "app_auth.dat", "legacy");
  storage::init();  // silent
  EXPECT_EQ(storage::auth_dir(), prog());
  EXPECT_EQ(storage::auth_path(), prog() / "app_auth.dat");
  EXPECT_EQ(testsupport::read_file(storage::auth_path()), "legacy");
}

}  // namespace
