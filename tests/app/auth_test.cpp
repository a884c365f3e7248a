/*
 * Drives the password file through real files in scratch folders: hashing, saving, verifying,
 * judging its state and moving a damaged one aside. The stored form is one line, 32 hex digits of
 * salt, a colon and 64 hex digits of hash. Tests that need a known line build it by hand for the
 * password "abcd", so verifying is checked against text the saving code did not produce. The
 * failed-save test has two forms, because Windows and POSIX need different ways to make replacing
 * the file fail.
 */
#include "app/auth.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <regex>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Values computed outside the program (Python hashlib): the file format must stay readable.
TEST(AuthHash, MatchesSha256OfSaltTextThenPassword) {
  // The Korean password ties the expected hash to the encoding of the text; an ASCII password
  // alone could hide a change of encoding.
  EXPECT_EQ(app::_hash_password("비밀번호1234", "00112233445566778899aabbccddeeff"),
            "7bf1e6f3f89da153e68afc773a98dc64264c569cb8e5ebe055b377ff9cd95fe9");
  // The same salt and hash serve as the known good line in the file tests below.
  EXPECT_EQ(app::_hash_password("abcd", "0fabf4db4fc9e28984e52b5d08b5f9df"),
            "4fa46c00c069460f16e2419cdf1dc61c9a768380df475b667455e9e52d7fb8a4");
}

TEST(AuthFile, TwoSavesUseNewSaltsAndBothVerify) {
  TempDir dir;
  const auto path = dir / "app_auth.dat";
  // regex_match must cover the whole text, so a saved file is exactly 97 characters, without even
  // a line break at its end.
  const std::regex line("^[0-9a-f]{32}:[0-9a-f]{64}$");

  app::_save_password("같은 비밀번호", path);
  const std::string first = read_file(path);
  EXPECT_TRUE(std::regex_match(first, line)) << first;
  EXPECT_TRUE(app::_verify_password("같은 비밀번호", path));

  app::_save_password("같은 비밀번호", path);
  const std::string second = read_file(path);
  EXPECT_TRUE(std::regex_match(second, line)) << second;
  // The first 32 characters are the salt. Equal salts would give the same line twice for the same
  // password.
  EXPECT_NE(first.substr(0, 32), second.substr(0, 32));
  EXPECT_NE(first, second);
  EXPECT_TRUE(app::_verify_password("같은 비밀번호", path));

  // The first file's content, put back, still verifies: each file carries its own salt.
  write_file(path, first);
  EXPECT_TRUE(app::_verify_password("같은 비밀번호", path));
}

// Blanks, line breaks and a byte-order mark around the stored line are forgiven; the typed
// password and the stored hash are compared exactly, down to a trailing space or the case of a hex
// digit.
TEST(AuthFile, VerifyCases) {
  TempDir dir;
  const auto path = dir / "app_auth.dat";
  const std::string salt = "0fabf4db4fc9e28984e52b5d08b5f9df";
  const std::string good = salt + ":4fa46c00c069460f16e2419cdf1dc61c9a768380df475b667455e9e52d7fb8a4";
  struct Case {
    const char* what;
    std::string content;
    std::string password;
    bool ok;
  } cases[] = {
      {"exact line", good, "abcd", true},
      {"trailing line break", good + "\n", "abcd", true},
      {"windows line break and spaces", "  " + good + " \r\n", "abcd", true},
      {"byte-order mark of an editor", "\xEF\xBB\xBF" + good + "\r\n", "abcd", true},
      {"wrong password", good, "abce", false},
      {"password with a trailing space is another password", good, "abcd ", false},
      {"no colon", salt + "4fa46c00c069460f16e2419cdf1dc61c9a768380df475b667455e9e52d7fb8a4", "abcd", false},
      {"empty file", "", "abcd", false},
      {"hash cut short", good.substr(0, good.size() - 1), "abcd", false},
      {"upper-case hash is not the stored text",
       salt + ":4FA46C00C069460F16E2419CDF1DC61C9A768380DF475B667455E9E52D7FB8A4", "abcd", false},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    // The rows share this one check, so the text in what is the way to tell which row failed.
    EXPECT_EQ(app::_verify_password(c.password, path), c.ok) << c.what;
  }
}

TEST(AuthFile, StateTellsAFileNoPasswordCouldMatch) {
  TempDir dir;
  const auto path = dir / "app_auth.dat";
  // Has to run before the first write below, while nothing exists at the path.
  EXPECT_EQ(app::_password_file_state(path), app::PasswordFile::Missing);
  const std::string salt = "0fabf4db4fc9e28984e52b5d08b5f9df";
  const std::string hash = "4fa46c00c069460f16e2419cdf1dc61c9a768380df475b667455e9e52d7fb8a4";
  // The state depends on the shape of the line alone, no password is involved. The garbage row
  // passes its length, 11, because a string built from the literal alone would end at the leading
  // zero byte. The 'z' row has the right length, 64, and fails only for its characters.
  struct Case {
    const char* what;
    std::string content;
    app::PasswordFile state;
  } cases[] = {
      {"saved line", salt + ":" + hash, app::PasswordFile::Usable},
      {"byte-order mark and line break", "\xEF\xBB\xBF" + salt + ":" + hash + "\n", app::PasswordFile::Usable},
      {"empty", "", app::PasswordFile::Damaged},
      {"blank", " \r\n", app::PasswordFile::Damaged},
      {"garbage", std::string("\x00\x13\xff garbage", 11), app::PasswordFile::Damaged},
      {"no colon", salt + hash, app::PasswordFile::Damaged},
      {"no salt", ":" + hash, app::PasswordFile::Damaged},
      {"hash cut short", salt + ":" + hash.substr(1), app::PasswordFile::Damaged},
      {"hash not hex", salt + ":" + std::string(64, 'z'), app::PasswordFile::Damaged},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(app::_password_file_state(path), c.state) << c.what;
  }
  // Something exists under that name but cannot hold a password line, so it counts as Damaged and
  // not as Missing.
  fs::create_directories(dir / "folder-named-like-the-file");
  EXPECT_EQ(app::_password_file_state(dir / "folder-named-like-the-file"), app::PasswordFile::Damaged);
}

TEST(AuthFile, DamagedFileIsKeptBesideUnderAFreeName) {
  TempDir dir;
  const auto path = dir / "app_auth.dat";
  write_file(path, "first damage");
  EXPECT_EQ(app::_keep_damaged_password_file(path), dir / "app_auth.dat.damaged");
  write_file(path, "second damage");
  // The first kept copy still occupies ".damaged", so the next one takes "-2" and neither
  // overwrites the other.
  EXPECT_EQ(app::_keep_damaged_password_file(path), dir / "app_auth.dat.damaged-2");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(read_file(dir / "app_auth.dat.damaged"), "first damage");
  EXPECT_EQ(read_file(dir / "app_auth.dat.damaged-2"), "second damage");
  EXPECT_EQ(app::_keep_damaged_password_file(path), fs::path());  // nothing left to move
}

TEST(AuthFile, MissingFileNeverVerifies) {
  TempDir dir;
  // An empty password must not match the absence of a stored one.
  EXPECT_FALSE(app::_verify_password("", dir / "app_auth.dat"));
  EXPECT_FALSE(app::_verify_password("abcd", dir / "app_auth.dat"));
}

TEST(AuthFile, SaveCreatesTheFolderAndReplacesTheWholeFile) {
  TempDir dir;
  const auto path = dir.path() / std::filesystem::u8path("라온마루") / std::filesystem::u8path("주식") / "app_auth.dat";
  app::_save_password("first-password", path);
  app::_save_password("2nd", path);
  // 32 + 1 + 64 = 97 bytes: a save that appended to the first line would give more.
  EXPECT_EQ(read_file(path).size(), 32u + 1u + 64u);
  EXPECT_TRUE(app::_verify_password("2nd", path));
  EXPECT_FALSE(app::_verify_password("first-password", path));
}

#ifdef _WIN32
// Windows: a password file that another program holds open cannot be replaced.
TEST(AuthFile, HeldFileGivesAKoreanErrorAndKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir / "app_auth.dat";
  app::_save_password("old-password", path);
  // Sharing only reads denies other openers writing and deleting, so the file cannot be replaced
  // while this handle is open.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    app::_save_password("new-password", path);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("비밀번호 파일을 저장하지 못했습니다"), std::string::npos) << e.what();
  }
  CloseHandle(held);
  EXPECT_TRUE(app::_verify_password("old-password", path));
}
#else
TEST(AuthFile, UnwritableFolderGivesAKoreanErrorAndKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  const auto path = dir / "app_auth.dat";
  app::_save_password("old-password", path);
  // Mode 0500 still lets the owner enter and list the folder but not add, rename or remove
  // entries. The old file's own mode is untouched, so the expected error relies on a save that
  // needs a new entry in the folder.
  chmod(dir.path().c_str(), 0500);
  try {
    app::_save_password("new-password", path);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("비밀번호 파일을 저장하지 못했습니다"), std::string::npos) << e.what();
  }
  // Write permission has to come back before the folder's content can be deleted.
  chmod(dir.path().c_str(), 0700);
  EXPECT_TRUE(app::_verify_password("old-password", path));
}
#endif

}  // namespace
