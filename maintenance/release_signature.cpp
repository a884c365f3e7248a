/*
 * Binds a release's version to the hash of its archive with an Ed25519 signature, and checks that
 * binding before an update is used. Signing hashes the archive, signs the text built by
 * release_message and appends the signature as a fourth line. Checking runs the other way: it
 * parses the four lines, rebuilds the same text, verifies the signature over it, and then hashes
 * the archive to compare. The public key is process-wide state behind a mutex, while the check
 * itself takes the key as an argument. Failures are thrown as std::runtime_error with a message
 * meant for the user.
 */
#include "maintenance/release_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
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

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

std::mutex& key_mutex() {
  static auto* m = new std::mutex;  // never destroyed: a worker may check while the program exits
  return *m;
}
// The callers hold key_mutex while they use the returned reference. Like the mutex, the string is
// left allocated at exit, so a worker that is still running does not read a destroyed object.
std::string& key_value() {
  static auto* k = new std::string(RAON_UPDATE_PUBKEY);
  return *k;
}

// Takes two digits per byte, in either case: "4f" gives 4 * 16 + 15 = 79. An odd length or a
// foreign character gives nothing, but an empty text gives an empty vector, so callers must check
// the size as well.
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

// Writes lowercase digits, high half first. That case matters: lower_hex refuses capitals, and the
// archive's hash is compared with the signed one as text.
std::string to_hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The whole file as one block of memory: mapped where the system allows it, so that a release
// of a few hundred megabytes is not copied while it is hashed.
class FileBytes {
 public:
  // Leaves the object holding the file until destruction, so the pointer from data() must not
  // outlive it.
  explicit FileBytes(const fs::path& path) {
#ifndef _WIN32
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("파일을 열 수 없습니다: " + storage::to_utf8(path));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("파일을 읽을 수 없습니다: " + storage::to_utf8(path));
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file stays unmapped and data() falls back to a
    // static byte.
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (p == MAP_FAILED) throw std::runtime_error("파일을 읽을 수 없습니다: " + storage::to_utf8(path));
      map_ = p;
    }
#else
    // Binary mode keeps Windows from translating line ends, which would change the hash.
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
  // A copy would unmap and close the same file a second time.
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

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

constexpr const char* kNotAuthentic = "업데이트 파일이 정품이 아닙니다";
constexpr const char* kMagic = "raon-stock-update";
constexpr std::size_t kMaxSignatureFile = 4096;

// Returns 64 lowercase digits. The buffer has the size of the largest OpenSSL digest; len tells
// how much of it SHA-256 filled, 32 bytes.
std::string sha256_hex(const fs::path& file) {
  FileBytes bytes(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("파일의 해시를 구하지 못했습니다: " + storage::to_utf8(file));
  return to_hex(digest, len);
}

// Accepts one spelling only, so that a hash has a single text form and equality of strings means
// equality of hashes.
bool lower_hex(std::string_view s, std::size_t digits) {
  return s.size() == digits &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The hash stays in its text form because that text is what was signed; the signature is decoded
// because OpenSSL takes raw bytes.
struct SignatureFile {
  std::string version;
  std::string sha256_hex;
  std::vector<unsigned char> signature;
};

// The four lines exactly as sign_release writes them (the last LF may be missing); nothing else.
std::optional<SignatureFile> parse_signature_file(std::string_view text) {
  if (text.size() > kMaxSignatureFile) return std::nullopt;
  // Drops one LF at most. A second one would leave an empty fifth line, and the count below
  // refuses the file.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() != 4 || lines[0] != kMagic || !lines[1].starts_with("version=") ||
      !lines[2].starts_with("sha256=") || !lines[3].starts_with("signature="))
    return std::nullopt;
  SignatureFile out;
  // The offsets are the lengths of the prefixes just checked: 8 for "version=", 7 for "sha256="
  // and 10 for "signature=".
  out.version = std::string(lines[1].substr(8));
  out.sha256_hex = std::string(lines[2].substr(7));
  const std::string_view sig = lines[3].substr(10);
  if (out.version.empty() || out.version.find('\r') != std::string::npos || !lower_hex(out.sha256_hex, 64) ||
      !lower_hex(sig, 2 * kSignatureBytes))
    return std::nullopt;
  // Dereferencing is fine here, as lower_hex has already established 128 valid digits, which
  // decode to 64 bytes.
  out.signature = *from_hex(sig);
  return out;
}

}  // namespace

std::string update_public_key() {
  std::lock_guard lock(key_mutex());
  return key_value();
}

// A new key applies to the checks that read it afterwards; a check already under way keeps the
// copy it was given.
void set_update_public_key(std::string hex) {
  std::lock_guard lock(key_mutex());
  key_value() = std::move(hex);
}

// Signing and checking both build their text here, so it must stay the same byte for byte, the
// final LF included. Any change makes existing signatures fail.
std::string release_message(const std::string& version, const std::string& sha256_hex) {
  return std::string(kMagic) + "\nversion=" + version + "\nsha256=" + sha256_hex + "\n";
}

std::string check_release_signature(const fs::path& archive, const std::optional<std::string>& signature_file,
                                    const std::string& public_key_hex) {
  if (public_key_hex.empty())
    throw std::runtime_error(
        "업데이트 파일이 정품인지 확인할 수 없습니다 (이 프로그램에는 서명 확인용 공개키가 없습니다)");
  // 64 digits decode to the 32 bytes of an Ed25519 public key; any other length is reported as a
  // problem of the program's key, not of the archive.
  const auto key = from_hex(public_key_hex);
  if (!key || key->size() != kKeyBytes)
    throw std::runtime_error("업데이트 파일이 정품인지 확인할 수 없습니다 (서명 확인용 공개키가 올바르지 않습니다)");
  if (!signature_file || signature_file->empty())
    throw std::runtime_error(std::string(kNotAuthentic) + " (서명 파일이 없습니다)");
  const auto parsed = parse_signature_file(*signature_file);
  if (!parsed) throw std::runtime_error(std::string(kNotAuthentic) + " (서명 파일의 형식이 올바르지 않습니다)");

  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 hashes the message itself; OpenSSL expects null here and
  // the one-shot EVP_DigestVerify below.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw std::runtime_error("업데이트 파일이 정품인지 확인할 수 없습니다 (서명을 확인하지 못했습니다)");
  const std::string message = release_message(parsed->version, parsed->sha256_hex);
  // OpenSSL returns 0 for a mismatch and may return a negative value for an error, so anything
  // other than 1 counts as a refusal.
  if (EVP_DigestVerify(ctx.get(), parsed->signature.data(), parsed->signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error(std::string(kNotAuthentic) + " (서명이 맞지 않습니다. 파일이 바뀌었거나 손상되었습니다)");
  // The signature so far proves only the text. Hashing the archive ties the file to it, and comes
  // last so that a large file is not read for a signature that already failed.
  std::string actual;
  try {
    actual = sha256_hex(archive);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("업데이트 파일이 정품인지 확인할 수 없습니다 (") + e.what() + ")");
  }
  if (actual != parsed->sha256_hex)
    throw std::runtime_error(std::string(kNotAuthentic) + " (서명이 맞지 않습니다. 파일이 바뀌었거나 손상되었습니다)");
  // The caller still has to compare this version with the one it expected: an older release with
  // its own signature file passes this check too.
  return parsed->version;
}

SigningKey generate_signing_key() {
  PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) throw std::runtime_error("서명 키를 만들지 못했습니다");
  SigningKey out;
  unsigned char pub[kKeyBytes];
  std::size_t len = sizeof pub;
  // len goes in as the buffer's size and comes back as the number of bytes written.
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub, &len) != 1 || len != kKeyBytes)
    throw std::runtime_error("서명 키를 만들지 못했습니다");
  out.public_hex = to_hex(pub, len);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // The null cipher and password arguments write the private key unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("서명 키를 만들지 못했습니다");
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  out.private_pem.assign(data, static_cast<std::size_t>(n));
  return out;
}

std::string sign_release(const fs::path& archive, const std::string& version, const std::string& private_pem) {
  // A line break in the version would add lines to the signed text, and parse_signature_file would
  // no longer find its four.
  if (version.empty() || version.find_first_of("\r\n") != std::string::npos)
    throw std::runtime_error("서명할 버전이 올바르지 않습니다: " + version);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), &BIO_free);
  PkeyPtr pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A PEM text can hold other kinds of key, such as RSA, so the type is checked before signing.
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
    throw std::runtime_error("서명 키가 Ed25519 개인키(PEM)가 아닙니다");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw std::runtime_error("서명을 준비하지 못했습니다");
  const std::string message = release_message(version, sha256_hex(archive));
  unsigned char sig[kSignatureBytes];
  std::size_t len = sizeof sig;
  if (EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1 ||
      len != kSignatureBytes)
    throw std::runtime_error("파일에 서명하지 못했습니다: " + storage::to_utf8(archive));
  // Appending to the signed text gives exactly the four lines parse_signature_file expects.
  return message + "signature=" + to_hex(sig, len) + "\n";
}

}  // namespace maintenance
