/*
 * Turns a password into a salted SHA-256 line on disk and checks an entered password against that
 * line. Saving draws fresh random bytes, hashes the password with their hex text and replaces the
 * file in one step. Verifying takes the salt text back out of the file and runs the same hash, so
 * both sides must build the hash input identically.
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

// High nibble first: the byte 0x3f gives "3f", so n bytes become 2n characters.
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

}  // namespace

std::string _hash_password(std::string_view password, std::string_view salt) {
  std::string input;
  // Reserving the full length keeps the two appends from reallocating, which could leave part of
  // the input in freed memory that the wipe below does not reach.
  input.reserve(salt.size() + password.size());
  input.append(salt);
  input.append(password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("비밀번호 해시를 계산하지 못했습니다.");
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
  const std::string_view line = utf8text::trim_view(*content);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // Both views point into content, which has to outlive them. The salt is hashed as the text found
  // in the file, not decoded from hex.
  const std::string_view salt = line.substr(0, colon);
  const std::string_view stored = line.substr(colon + 1);
  const std::string entered = _hash_password(password, salt);
  // Same length first (the length of a hex digest is no secret), then a constant-time compare.
  return entered.size() == stored.size() && CRYPTO_memcmp(entered.data(), stored.data(), stored.size()) == 0;
}

bool _verify_password(std::string_view password) {
  return _verify_password(password, storage::auth_path());
}

}  // namespace app
