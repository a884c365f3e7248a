// Release signatures: the program's check against the keys and signatures of the signing script.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "maintenance/release_signature.h"
#include "tests/maintenance/fixtures.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// The signing script runs on the build machine; the Windows run checks the program's side.
std::string run(const std::string& cmd, int* exit_code = nullptr) {
  // Both output streams end up in the returned text. If the shell cannot be started, the result is
  // empty and exit_code keeps its old value, which is why callers begin with -1.
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // A command ended by a signal has no exit status and is reported as -1.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}
#endif

TEST(ReleaseSignature, SignedFileVerifiesAndAnyChangeDoesNot) {
  testsupport::TempDir dir;
  const fs::path file = dir / "a.zip";
  testsupport::write_file(file, "release bytes");
  const auto key = maintenance::generate_signing_key();
  // An Ed25519 public key is 32 bytes, hence 64 hex digits.
  ASSERT_EQ(key.public_hex.size(), 64u);
  const std::string sig = maintenance::sign_release(file, "2.0.5", key.private_pem);
  // The signed text names the version and the archive's SHA-256 ("release bytes").
  const std::string message =
      maintenance::release_message("2.0.5", "ff7a5e6429d2c8511521e4abf41cd54a3e525ef4a1f24f8d1c67ede9d17874dd");
  EXPECT_EQ(
      message,
      "raon-stock-update\nversion=2.0.5\nsha256=ff7a5e6429d2c8511521e4abf41cd54a3e525ef4a1f24f8d1c67ede9d17874dd\n");
  EXPECT_EQ(sig.substr(0, message.size()), message);
  // After the message come "signature=" (10 characters), the 64-byte signature as 128 hex digits,
  // and a line feed.
  EXPECT_EQ(sig.size(), message.size() + 10 + 128 + 1);
  EXPECT_EQ(maintenance::check_release_signature(file, sig, key.public_hex), "2.0.5");

  // Changes the first occurrence in a copy and leaves sig intact. `from` must occur in it,
  // otherwise replace throws std::out_of_range.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string s = sig;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string sig_hex = sig.substr(sig.find("signature=") + 10, 128);
  std::string flipped_hex = sig_hex;
  // One digit is swapped for another valid hex digit, so the text stays well formed and only the
  // signature check itself can reject it.
  flipped_hex[10] = flipped_hex[10] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string signature;
    const char* reason;
  };
  // The first two cases are well formed but do not verify; the others break the format. The short
  // signature loses two digits, leaving 126, or 63 bytes.
  const Case cases[] = {
      {"signature changed", edited(sig_hex, flipped_hex), "서명이 맞지 않습니다"},
      {"version changed", edited("version=2.0.5", "version=2.0.6"), "서명이 맞지 않습니다"},
      {"raw signature bytes", std::string(64, 'x'), "형식이 올바르지 않습니다"},
      {"no signature line", sig.substr(0, sig.find("signature=")), "형식이 올바르지 않습니다"},
      {"extra line", sig + "version=9.9.9\n", "형식이 올바르지 않습니다"},
      {"short signature", edited(sig_hex, sig_hex.substr(2)), "형식이 올바르지 않습니다"},
      {"other header", edited("raon-stock-update", "raon-stock-upgrade"), "형식이 올바르지 않습니다"},
  };
  auto check = [&](const fs::path& archive, const std::string& signature, const std::string& public_hex) {
    return mtest::failure_of([&] { maintenance::check_release_signature(archive, signature, public_hex); });
  };
  for (const Case& c : cases) {
    const auto failure = check(file, c.signature, key.public_hex);
    ASSERT_TRUE(failure) << c.name;
    // Each rejection starts with the same sentence, followed by the specific reason.
    EXPECT_EQ(failure->find("업데이트 파일이 정품이 아닙니다"), 0u) << c.name << ": " << *failure;
    EXPECT_NE(failure->find(c.reason), std::string::npos) << c.name << ": " << *failure;
  }
  EXPECT_TRUE(check(file, sig, maintenance::generate_signing_key().public_hex));
  // The key keeps its length of 64, but "zz" is not hex.
  EXPECT_TRUE(check(file, sig, "zz" + key.public_hex.substr(2)));
  // The length stays the same and one letter differs, so only the archive's hash can reveal the
  // change.
  testsupport::write_file(file, "release bytez");
  EXPECT_TRUE(check(file, sig, key.public_hex));
  const auto missing = check(dir / "gone.zip", sig, key.public_hex);
  ASSERT_TRUE(missing);
  // An unreadable archive gets its own wording: it could not be checked, which is different from
  // being found not genuine.
  EXPECT_NE(missing->find("정품인지 확인할 수 없습니다"), std::string::npos) << *missing;

  EXPECT_THROW(maintenance::sign_release(file, "2.0.5", "not a key"), std::runtime_error);
  // A line feed in the version would put a second sha256 line into the signed text, so signing
  // must refuse it.
  EXPECT_THROW(maintenance::sign_release(file, "2.0.5\nsha256=0", key.private_pem), std::runtime_error);
  EXPECT_THROW(maintenance::sign_release(file, "", key.private_pem), std::runtime_error);
}

TEST(ReleaseSignature, BuiltInKeyIsTheBuildSettingAndCanBeReplaced) {
  const std::string built_in = maintenance::update_public_key();
  EXPECT_TRUE(built_in.empty() || built_in.size() == 64u) << built_in;
  maintenance::set_update_public_key("ab");
  EXPECT_EQ(maintenance::update_public_key(), "ab");
  // The key is shared by the whole process, so it is put back for later tests. The check above is
  // an EXPECT, which does not return early, so this line is still reached after a mismatch.
  maintenance::set_update_public_key(built_in);
}

#ifndef _WIN32
TEST(SignReleaseScript, SignaturesAndKeysMatchTheProgram) {
  // "command -v" prints nothing for an unknown command, so empty output means the tool is absent.
  if (run("command -v openssl").empty()) GTEST_SKIP() << "openssl command not installed";
  const std::string script = std::string(RAON_SOURCE_DIR) + "/scripts/sign-release";
  testsupport::TempDir dir;
  const fs::path key = dir / "maker.pem";
  const fs::path archive = dir / "라온주식프로그램.zip";
  maintenance::write_archive(archive, mtest::release_entries("new"));

  int rc = -1;
  const std::string pub = run("'" + script + "' --new-key '" + key.string() + "'", &rc);
  ASSERT_EQ(rc, 0) << pub;
  // The key is the first line of the output; error output is merged in, so further lines may
  // follow.
  const std::string hex = pub.substr(0, pub.find('\n'));
  ASSERT_EQ(hex.size(), 64u) << pub;
  // Only the owner may read or write the private key file.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(run("'" + script + "' --public-key '" + key.string() + "'"), hex + "\n");
  // An existing key is never overwritten.
  const std::string pem = testsupport::read_file(key);
  run("'" + script + "' --new-key '" + key.string() + "'", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(testsupport::read_file(key), pem);

  const std::string out = run("'" + script + "' '" + key.string() + "' '" + archive.string() + "' 2.0.5", &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string sig = testsupport::read_file(archive.string() + ".sig");
  EXPECT_EQ(maintenance::check_release_signature(archive, sig, hex), "2.0.5");
  // The same signature file as the program's own signer makes (Ed25519 is deterministic).
  EXPECT_EQ(maintenance::sign_release(archive, "2.0.5", pem), sig);
  // No version, or one that would add a line to the signed text: nothing is signed.
  for (const std::string bad : {"", "'2.0.5\nsha256=00'"}) {
    // The signature from the previous step is removed first, so a file found afterwards could only
    // come from this call.
    fs::remove(archive.string() + ".sig");
    run("'" + script + "' '" + key.string() + "' '" + archive.string() + "' " + bad, &rc);
    EXPECT_NE(rc, 0) << bad;
    EXPECT_FALSE(fs::exists(archive.string() + ".sig")) << bad;
  }
}
#endif

}  // namespace
