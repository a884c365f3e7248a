/*
 * Creates, checks and sets aside the local password file. Saving draws a random salt, hashes salt
 * and password together and writes both on one line; verifying reads that line, hashes the entered
 * text with the stored salt and compares the digests. The state check applies a stricter test to
 * the same line, so a caller can tell a missing file from a damaged one before moving the latter
 * aside. No password state is kept between calls: the file is read afresh each time.
 */
#include "app/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/storage.h"
#include "platform/utf8text.h"

namespace fs = std::filesystem;

namespace app {

namespace {

constexpr std::size_t SALT_BYTES = 16;

// High nibble first, two digits per byte: 0xaf becomes "af" and 0x05 becomes "05".
std::string to_hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0x0f]);
  }
  return out;
}

std::string new_salt() {
  unsigned char bytes[SALT_BYTES];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("난수를 만들지 못해 비밀번호를 저장할 수 없습니다.");
  return to_hex(bytes, sizeof bytes);
}

// Both views point into the text given to split_line, so that text must outlive them.
struct StoredLine {
  std::string_view salt;
  std::string_view hash;
};

// The salt and hash of the file's one line; a byte-order mark (an editor's) is skipped.
std::optional<StoredLine> split_line(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  const std::string_view line = utf8text::trim_view(content);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return StoredLine{line.substr(0, colon), line.substr(colon + 1)};
}

// True for an empty string too; _password_file_state checks the length of 64 first.
bool lower_hex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string _hash_password(std::string_view password, std::string_view salt) {
  std::string input;
  // Room for both parts up front keeps append from moving the buffer and leaving a copy of the
  // password in freed memory.
  input.reserve(salt.size() + password.size());
  input.append(salt);
  input.append(password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("비밀번호 해시를 계산하지 못했습니다.");
  // A plain memset just before the string dies could be optimised away; this call is not.
  OPENSSL_cleanse(input.data(), input.size());
  return to_hex(digest, len);
}

void _save_password(std::string_view password, const fs::path& auth_path) {
  const std::string salt = new_salt();
  const std::string line = salt + ":" + _hash_password(password, salt);
  try {
    if (auth_path.has_parent_path()) fs::create_directories(auth_path.parent_path());
    atomic_file::write(auth_path, line);
  } catch (const std::exception& e) {
    throw std::runtime_error("비밀번호 파일을 저장하지 못했습니다: " + std::string(e.what()));
  }
}

void _save_password(std::string_view password) {
  _save_password(password, storage::auth_path());
}

bool _verify_password(std::string_view password, const fs::path& auth_path) {
  const std::optional<std::string> content = atomic_file::read(auth_path);
  if (!content) return false;
  const auto line = split_line(*content);
  if (!line) return false;
  const std::string_view stored = line->hash;
  const std::string entered = _hash_password(password, line->salt);
  // Same length first (the length of a hex digest is no secret), then a constant-time compare.
  return entered.size() == stored.size() && CRYPTO_memcmp(entered.data(), stored.data(), stored.size()) == 0;
}

bool _verify_password(std::string_view password) {
  return _verify_password(password, storage::auth_path());
}

PasswordFile _password_file_state(const fs::path& auth_path) {
  std::error_code ec;
  // Does not follow links, so a link whose target is gone is not Missing.
  const auto status = fs::symlink_status(auth_path, ec);
  if (status.type() == fs::file_type::not_found) return PasswordFile::Missing;
  const std::optional<std::string> content = atomic_file::read(auth_path);
  if (!content) return PasswordFile::Damaged;
  const auto line = split_line(*content);
  if (!line || line->salt.empty() || line->hash.size() != 64 || !lower_hex(line->hash)) return PasswordFile::Damaged;
  return PasswordFile::Usable;
}

fs::path _keep_damaged_password_file(const fs::path& auth_path) {
  for (int n = 1; n < 100; ++n) {
    fs::path kept = auth_path;
    kept += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
    std::error_code ec;
    // A rename can replace an existing file, so taken names, dangling links included, are passed
    // over; once .damaged-99 is taken too, the result is empty.
    if (fs::exists(fs::symlink_status(kept, ec))) continue;
    fs::rename(auth_path, kept, ec);
    return ec ? fs::path() : kept;
  }
  return {};
}

}  // namespace app
