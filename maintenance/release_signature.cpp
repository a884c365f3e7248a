/*
 * Checks and makes detached Ed25519 signatures over whole files with OpenSSL's EVP functions. The
 * check decodes a hex key, opens the archive as one block through FileBytes and gives either a
 * reason text or nothing; signing goes through the same FileBytes, so both cover the file's exact
 * bytes. The current key is a process-wide string behind a mutex, and the check takes a key as an
 * argument instead of reading that string itself. Refusals of the check come back as text, while
 * key generation and signing throw std::runtime_error.
 */
#include "maintenance/release_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/storage.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef RAON_UPDATE_PUBKEY
#define RAON_UPDATE_PUBKEY ""
#endif

namespace fs = std::filesystem;

namespace maintenance {

namespace {

// Raw sizes fixed by Ed25519. The key arrives as text, so 32 bytes are 64 hex digits; the
// signature arrives as 64 raw bytes and is never hex.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

std::mutex& key_mutex() {
  static auto* m = new std::mutex;  // never destroyed: a worker may check while the program exits
  return *m;
}
std::string& key_value() {
  // Starts as the build's key until set_update_public_key replaces it. The returned reference may
  // be used only while key_mutex() is held.
  static auto* k = new std::string(RAON_UPDATE_PUBKEY);
  return *k;
}

// Reads two digits per byte, in either case: "1F" gives 1 * 16 + 15 = 31. An odd length or any
// other character, a trailing newline included, gives nothing. Empty text gives an empty vector,
// so the caller has to check the length as well.
std::optional<std::vector<unsigned char>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// The reverse of from_hex, high half first and in lower case: for 31, 31 >> 4 is 1 and 31 & 15 is
// 15, so the text is "1f".
std::string to_hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// With this deleter and MdCtxFree below, the OpenSSL objects are released on each early return and
// throw of the functions that hold them.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The whole file as one block of memory: mapped where the system allows it, so that a release
// of a few hundred megabytes is not copied. Ed25519 signs the message itself, not a digest.
class FileBytes {
 public:
  explicit FileBytes(const fs::path& path) {
#ifndef _WIN32
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("파일을 열 수 없습니다: " + storage::to_utf8(path));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("파일을 읽을 수 없습니다: " + storage::to_utf8(path));
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file stays unmapped and data() points to a static
    // byte instead.
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (p == MAP_FAILED) throw std::runtime_error("파일을 읽을 수 없습니다: " + storage::to_utf8(path));
      map_ = p;
    }
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("파일을 열 수 없습니다: " + storage::to_utf8(path));
    copy_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    size_ = copy_.size();
#endif
  }
  ~FileBytes() {
#ifndef _WIN32
    if (map_) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  // A copy would unmap the same block and close the same descriptor a second time.
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // The pointer is valid only while this object lives, and only together with size().
  const unsigned char* data() const {
#ifndef _WIN32
    static const unsigned char empty = 0;
    return map_ ? static_cast<const unsigned char*>(map_) : &empty;
#else
    return reinterpret_cast<const unsigned char*>(copy_.data());
#endif
  }
  std::size_t size() const {
    return size_;
  }

 private:
  std::size_t size_ = 0;
#ifndef _WIN32
  int fd_ = -1;
  void* map_ = nullptr;
#else
  std::string copy_;
#endif
};

// Opens the reasons that concern the signature or the file: missing, wrong length, no match. The
// other reasons say that the check itself could not be carried out.
constexpr const char* kNotAuthentic = "업데이트 파일이 정품이 아닙니다";

}  // namespace

std::string update_public_key() {
  // The copy is made under the lock, so the caller can go on using its key while another thread
  // sets a new one.
  std::lock_guard lock(key_mutex());
  return key_value();
}

// Stores the text as given; a malformed key shows only when check_release_signature decodes it.
void set_update_public_key(std::string hex) {
  std::lock_guard lock(key_mutex());
  key_value() = std::move(hex);
}

// Tests the key and the signature's length first and opens the archive last, so a large file is
// not read for an answer already known. Only an empty result means that the signature matched;
// each text is a refusal.
std::optional<std::string> check_release_signature(const fs::path& archive, const std::optional<std::string>& signature,
                                                   const std::string& public_key_hex) {
  if (public_key_hex.empty())
    return std::string("업데이트 파일이 정품인지 확인할 수 없습니다 (이 프로그램에는 서명 확인용 공개키가 없습니다)");
  const auto key = from_hex(public_key_hex);
  // The length test is needed besides the decoding: 62 valid digits decode without trouble, but to
  // 31 bytes.
  if (!key || key->size() != kKeyBytes)
    return std::string("업데이트 파일이 정품인지 확인할 수 없습니다 (서명 확인용 공개키가 올바르지 않습니다)");
  if (!signature || signature->empty()) return std::string(kNotAuthentic) + " (서명 파일이 없습니다)";
  if (signature->size() != kSignatureBytes)
    return std::string(kNotAuthentic) + " (서명 파일의 형식이 올바르지 않습니다)";

  // Ed25519 takes no separate digest, so the digest argument of the init call stays null and the
  // message goes in with one EVP_DigestVerify call.
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return std::string("업데이트 파일이 정품인지 확인할 수 없습니다 (서명을 확인하지 못했습니다)");
  try {
    FileBytes bytes(archive);
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                                    signature->size(), bytes.data(), bytes.size());
    // The result must be compared with 1: a mismatch gives 0 and other errors may give a negative
    // number, which would count as true in a plain test.
    if (rc != 1) return std::string(kNotAuthentic) + " (서명이 맞지 않습니다. 파일이 바뀌었거나 손상되었습니다)";
  } catch (const std::exception& e) {
    // An archive that cannot be opened or read ends as a refusal here, not as an exception for the
    // caller.
    return std::string("업데이트 파일이 정품인지 확인할 수 없습니다 (") + e.what() + ")";
  }
  return std::nullopt;
}

SigningKey generate_signing_key() {
  PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) throw std::runtime_error("서명 키를 만들지 못했습니다");
  SigningKey out;
  unsigned char pub[kKeyBytes];
  // Goes in as the room in pub and comes back as the number of bytes written.
  std::size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub, &len) != 1 || len != kKeyBytes)
    throw std::runtime_error("서명 키를 만들지 못했습니다");
  out.public_hex = to_hex(pub, len);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Without a cipher and passphrase the PEM is written unencrypted, so private_pem is the usable
  // key itself.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("서명 키를 만들지 못했습니다");
  char* data = nullptr;
  // The pointer leads into memory owned by the BIO, so the text is copied before the BIO is freed
  // on return.
  const long n = BIO_get_mem_data(bio.get(), &data);
  out.private_pem.assign(data, static_cast<std::size_t>(n));
  return out;
}

std::string sign_file(const fs::path& file, const std::string& private_pem) {
  // The BIO reads private_pem in place, without a copy, so that string must stay alive and
  // unchanged until the key is parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), &BIO_free);
  PkeyPtr pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A PEM key of another kind, such as RSA, parses too, so the type is tested separately.
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
    throw std::runtime_error("서명 키가 Ed25519 개인키(PEM)가 아닙니다");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw std::runtime_error("서명을 준비하지 못했습니다");
  FileBytes bytes(file);
  // The buffer has its final size beforehand; len passes that room in and must come back as 64.
  std::string sig(kSignatureBytes, '\0');
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes.data(), bytes.size()) != 1 ||
      len != kSignatureBytes)
    throw std::runtime_error("파일에 서명하지 못했습니다: " + storage::to_utf8(file));
  return sig;
}

}  // namespace maintenance
