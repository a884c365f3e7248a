/*
 * Checks that a protected secret opens to the same bytes again, and that a value which cannot be
 * opened yields an empty optional instead of wrong text. A stored value names its scheme in a
 * prefix, dpapi: on Windows and aesgcm:v1: elsewhere, while an unmarked legacy value passes
 * through as it is. The preprocessor picks one platform's tests. Outside Windows the key is a file
 * under the configuration folder, so the fixture points that folder into a temporary directory,
 * and the tests watch when the file appears, is kept or is replaced.
 */
#include "platform/secrets.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

TEST(Secrets, PlainLegacyValueComesBackUnchanged) {
  EXPECT_FALSE(secrets::is_protected("tssk_live_plain"));
  EXPECT_EQ(secrets::unprotect("tssk_live_plain"), "tssk_live_plain");
}

#ifdef _WIN32

// DPAPI, bound to the user that runs the tests.
TEST(DpapiSecrets, RoundTripsTextsAndMarksThem) {
  for (std::string text : {std::string("tssk_live_abc123"), std::string(""), std::string("비밀 값 with spaces \n"),
                           std::string(5000, 'x')}) {
    std::string sealed = secrets::protect(text);
    EXPECT_TRUE(sealed.starts_with("dpapi:")) << sealed;
    EXPECT_TRUE(secrets::is_protected(sealed));
    // The empty text is left out because find("") matches at position 0 and would fail the check
    // on any sealed value.
    if (!text.empty()) {
      EXPECT_EQ(sealed.find(text), std::string::npos);
    }
    auto back = secrets::unprotect(sealed);
    ASSERT_TRUE(back.has_value()) << "text of " << text.size() << " bytes";
    EXPECT_EQ(*back, text);
  }
}

TEST(DpapiSecrets, ValuesThatCannotBeOpenedAreNoSecret) {
  const std::string sealed = secrets::protect("tssk_live_abc123");
  const std::string body = sealed.substr(std::string("dpapi:").size());
  std::string flipped = sealed;
  // The changed character lies in the middle of the body, past the prefix, and becomes another
  // base64 letter. The value therefore still decodes, and the refusal has to come from opening the
  // blob.
  const size_t mid = std::string("dpapi:").size() + body.size() / 2;
  flipped[mid] = flipped[mid] == 'A' ? 'B' : 'A';
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"tampered blob", flipped},        {"truncated", sealed.substr(0, sealed.size() - 8)},
      {"not base64", "dpapi:@@@@"},      {"too short", "dpapi:AAAA"},
      {"empty body", "dpapi:"},          {"other platform's mark", "aesgcm:v1:" + body},
  };
  for (const auto& c : cases) EXPECT_FALSE(secrets::unprotect(c.stored).has_value()) << c.what;
  // The untouched value still opens, so the refusals above come from the damage and not from a key
  // that no longer works.
  EXPECT_EQ(secrets::unprotect(sealed), "tssk_live_abc123");
}

#else

class SecretsTest : public ::testing::Test {
 protected:
  // Declared before xdg, whose initializer uses it. Members are destroyed in reverse order, so the
  // folder also outlives the environment override that points into it.
  TempDir home;
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").string()};
};

TEST_F(SecretsTest, RoundTripsTextsAndMarksThem) {
  for (std::string text : {std::string("tssk_live_abc123"), std::string(""), std::string("비밀 값 with spaces \n"),
                           std::string(5000, 'x')}) {
    std::string sealed = secrets::protect(text);
    EXPECT_TRUE(sealed.starts_with("aesgcm:v1:"));
    EXPECT_TRUE(secrets::is_protected(sealed));
    if (!text.empty()) {
      EXPECT_EQ(sealed.find(text), std::string::npos);
    }
    auto back = secrets::unprotect(sealed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
  }
  // A fresh nonce each time: the same text never seals to the same value.
  EXPECT_NE(secrets::protect("same"), secrets::protect("same"));
}

TEST_F(SecretsTest, KeyFileIsOwnerOnlyAndKeptAcrossCalls) {
  fs::path key = secrets::key_file_path();
  EXPECT_EQ(key, home / "config" / "라온마루" / "secret.key");
  // Asking for the path must not create the key; the first protect() does that.
  EXPECT_FALSE(fs::exists(key));
  std::string sealed = secrets::protect("abc");
  ASSERT_TRUE(fs::exists(key));
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the nine permission bits to
  // compare with 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(key), 32u);
  std::string before = testsupport::read_file(key);
  // The second call has to reuse the key. A new one would leave "abc", sealed before it,
  // impossible to open.
  secrets::protect("def");
  EXPECT_EQ(testsupport::read_file(key), before);
  EXPECT_EQ(secrets::unprotect(sealed), "abc");
  // No stray temporary files beside the key.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(key.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SecretsTest, KeyFollowsHomeWhenXdgUnset) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv h("HOME", (home / "h").string());
  EXPECT_EQ(secrets::key_file_path(), home / "h" / ".config" / "라온마루" / "secret.key");
}

TEST_F(SecretsTest, ValuesThatCannotBeOpenedAreNoSecret) {
  std::string sealed = secrets::protect("tssk_live_abc123");
  const std::string body = sealed.substr(std::string("aesgcm:v1:").size());

  std::string flipped = sealed;
  // Base64 padding takes at most the last two characters, so the third from the end is a data
  // character. Swapping in A, or B where A already stands, guarantees a real change.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';

  // Each case breaks a different step: the cut removes two whole base64 groups of four, "AAAA"
  // decodes to just three bytes, and the last case puts a real body under the wrong mark.
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"tampered ciphertext", flipped}, {"truncated", sealed.substr(0, sealed.size() - 8)},
      {"not base64", "aesgcm:v1:@@@@"}, {"too short for nonce and tag", "aesgcm:v1:AAAA"},
      {"empty body", "aesgcm:v1:"},     {"other platform's mark", "dpapi:" + body},
  };
  for (const auto& c : cases) EXPECT_FALSE(secrets::unprotect(c.stored).has_value()) << c.what;

  // Another user's (or machine's) key: a different key folder.
  TempDir other;
  {
    ScopedEnv xdg2("XDG_CONFIG_HOME", (other / "config").string());
    EXPECT_FALSE(secrets::unprotect(sealed).has_value()) << "no key file at all";
    // Called for its side effect: it creates a key in the second folder, so the next check meets a
    // wrong key instead of a missing one.
    secrets::protect("makes a different key");
    EXPECT_FALSE(secrets::unprotect(sealed).has_value()) << "wrong key";
  }
  // The inner scope has ended and the first folder is current again, so its key must still open
  // the value.
  EXPECT_EQ(secrets::unprotect(sealed), "tssk_live_abc123");
}

TEST_F(SecretsTest, ReadingAPlainValueMakesNoKey) {
  EXPECT_EQ(secrets::unprotect("tssk_live_plain"), "tssk_live_plain");
  EXPECT_FALSE(fs::exists(secrets::key_file_path())) << "reading a plain value makes no key";
}

TEST_F(SecretsTest, DamagedKeyFileIsReplacedOnProtect) {
  fs::path key = secrets::key_file_path();
  fs::create_directories(key.parent_path());
  // Five bytes where a key has 32. Reading must refuse such a file, while protect() writes a full
  // key in its place.
  testsupport::write_file(key, "short");
  EXPECT_FALSE(secrets::unprotect("aesgcm:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").has_value());
  std::string sealed = secrets::protect("abc");
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(secrets::unprotect(sealed), "abc");
}

#endif

}  // namespace
