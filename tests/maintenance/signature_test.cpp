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
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}
#endif

TEST(ReleaseSignature, SignedFileVerifiesAndAnyChangeDoesNot) {
  testsupport::TempDir dir;
  const fs::path file = dir / "a.zip";
  testsupport::write_file(file, "release bytes");
  const auto key = maintenance::generate_signing_key();
  ASSERT_EQ(key.public_hex.size(), 64u);
  const std::string sig = maintenance::sign_file(file, key.private_pem);
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_EQ(maintenance::check_release_signature(file, sig, key.public_hex), std::nullopt);

  std::string flipped = sig;
  flipped[10] ^= 0x40;
  EXPECT_TRUE(maintenance::check_release_signature(file, flipped, key.public_hex));
  EXPECT_TRUE(maintenance::check_release_signature(file, sig, maintenance::generate_signing_key().public_hex));
  EXPECT_TRUE(maintenance::check_release_signature(file, sig, "zz" + key.public_hex.substr(2)));
  testsupport::write_file(file, "release bytez");
  EXPECT_TRUE(maintenance::check_release_signature(file, sig, key.public_hex));
  const auto missing = maintenance::check_release_signature(dir / "gone.zip", sig, key.public_hex);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("정품인지 확인할 수 없습니다"), std::string::npos) << *missing;

  EXPECT_THROW(maintenance::sign_file(file, "not a key"), std::runtime_error);
}

TEST(ReleaseSignature, BuiltInKeyIsTheBuildSettingAndCanBeReplaced) {
  const std::string built_in = maintenance::update_public_key();
  EXPECT_TRUE(built_in.empty() || built_in.size() == 64u) << built_in;
  maintenance::set_update_public_key("ab");
  EXPECT_EQ(maintenance::update_public_key(), "ab");
  maintenance::set_update_public_key(built_in);
}

#ifndef _WIN32
TEST(SignReleaseScript, SignaturesAndKeysMatchTheProgram) {
  if (run("command -v openssl").empty()) GTEST_SKIP() << "openssl command not installed";
  const std::string script = std::string(RAON_SOURCE_DIR) + "/scripts/sign-release";
  testsupport::TempDir dir;
  const fs::path key = dir / "maker.pem";
  const fs::path archive = dir / "라온주식프로그램.zip";
  maintenance::write_archive(archive, mtest::release_entries("new"));

  int rc = -1;
  const std::string pub = run("'" + script + "' --new-key '" + key.string() + "'", &rc);
  ASSERT_EQ(rc, 0) << pub;
  const std::string hex = pub.substr(0, pub.find('\n'));
  ASSERT_EQ(hex.size(), 64u) << pub;
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(run("'" + script + "' --public-key '" + key.string() + "'"), hex + "\n");
  // An existing key is never overwritten.
  const std::string pem = testsupport::read_file(key);
  run("'" + script + "' --new-key '" + key.string() + "'", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(testsupport::read_file(key), pem);

  const std::string out = run("'" + script + "' '" + key.string() + "' '" + archive.string() + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string sig = testsupport::read_file(archive.string() + ".sig");
  EXPECT_EQ(maintenance::check_release_signature(archive, sig, hex), std::nullopt);
  // The same signature as the program's own signer makes (Ed25519 is deterministic).
  EXPECT_EQ(maintenance::sign_file(archive, pem), sig);
}
#endif

}  // namespace
