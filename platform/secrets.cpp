/*
 * Turns a text into an encrypted, base64-encoded value behind a mark that names its scheme, and
 * opens such values again. The build picks the scheme for sealing: DPAPI on Windows, elsewhere
 * AES-256-GCM under a key file that is created the first time a text is sealed. Opening goes by
 * the mark, so a value from the other platform is recognised but yields nullopt. Sealing reports
 * trouble by throwing, while opening reports it as nullopt. No key is cached between calls: the
 * AES path reads the file again for each value.
 */
#include "platform/secrets.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
// windows.h first: wincrypt.h needs its types.
#include <windows.h>
#include <wincrypt.h>
#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")  // CryptProtectData; MinGW builds link -lcrypt32
#endif
#else
#include <fcntl.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace secrets {

namespace {

// These marks are part of the stored format. Changing one would make values already saved under it
// look like plain text to unprotect().
constexpr std::string_view kAesMark = "aesgcm:v1:";
constexpr std::string_view kDpapiMark = "dpapi:";

using Bytes = std::vector<unsigned char>;

// Reserves four characters for each started group of three bytes: 5 bytes need 4 * ((5 + 2) / 3) =
// 8. A negative count from OpenSSL becomes an empty string.
std::string base64_encode(const Bytes& in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Accepts whole groups of four characters; an empty input or any other length is refused before
// OpenSSL sees it.
std::optional<Bytes> base64_decode(std::string_view in) {
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  Bytes out(in.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = 0;
  // For "QQ==" OpenSSL reports 3 bytes. Both checks match, so pad is 2 and one byte remains.
  // Without this, the tag, which is located from the end of the blob, would be read from the wrong
  // place.
  if (in.back() == '=') ++pad;
  if (in.size() >= 2 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

#ifndef _WIN32

// Sizes in bytes, and they fix the blob layout: nonce, then ciphertext, then tag. A 5-byte text
// gives 12 + 5 + 16 = 33 bytes, or 44 base64 characters.
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

// Owns one descriptor and closes it on every way out, including the throws in read_key(). Copying
// is deleted because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::runtime_error key_error() {
  return std::runtime_error("암호화 키 파일을 만들거나 읽을 수 없습니다: " + key_file_path().string());
}

// The key as stored, nullopt when there is no key file. A file of the wrong length counts as
// no key (nothing can have been protected with it).
std::optional<Bytes> read_key(bool* exists_damaged = nullptr) {
  const fs::path p = key_file_path();
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // Only a missing file means "no key yet". Anything else, such as a permission error or a
  // symbolic link refused by O_NOFOLLOW, throws, so that key_for_protect() does not create a new
  // key over a problem with the existing one.
  if (f.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw key_error();
  }
  // One byte more than a key, so an overlong file shows itself: got reaches 33 and fails the
  // length test below instead of passing as a cut-off 32-byte key.
  Bytes key(kKeyLen + 1);
  size_t got = 0;
  // read() may return fewer bytes than asked or be interrupted by a signal, so the loop runs until
  // the end of the file or a full buffer.
  while (got < key.size()) {
    ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw key_error();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The flag lets key_for_protect() tell a damaged file, which has to be replaced, from an absent
  // one; both return nullopt.
  if (got != kKeyLen) {
    if (exists_damaged) *exists_damaged = true;
    return std::nullopt;
  }
  key.resize(kKeyLen);
  return key;
}

// Writes a fresh random key. With replace false the key is published with link(), so two
// processes creating it at once agree on one key; with replace true it is renamed over a
// damaged file.
void create_key(bool replace) {
  const fs::path p = key_file_path();
  const fs::path dir = p.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw key_error();

  Bytes key(kKeyLen);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw key_error();

  // The temporary file sits in the key's own folder because link() and rename() cannot cross file
  // systems.
  std::string tmpl = (dir / ".secret.key.XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());  // mode 0600
  if (fd < 0) throw key_error();
  const std::string tmp = tmpl;
  bool ok = false;
  {
    Fd f(fd);
    ok = ::fchmod(f.fd, S_IRUSR | S_IWUSR) == 0;
    size_t put = 0;
    while (ok && put < key.size()) {
      ssize_t n = ::write(f.fd, key.data() + put, key.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        put += static_cast<size_t>(n);
    }
    // The bytes are flushed to disk before the file gets its final name, so a crash should not
    // leave secret.key present but incomplete.
    ok = ok && ::fsync(f.fd) == 0;
  }
  if (ok) {
    if (replace) {
      ok = ::rename(tmp.c_str(), p.c_str()) == 0;
    } else {
      // EEXIST: someone else won the race; their key is the one to use.
      ok = ::link(tmp.c_str(), p.c_str()) == 0 || errno == EEXIST;
    }
  }
  ::unlink(tmp.c_str());
  if (!ok) throw key_error();
}

// The first pass normally finds the key. If not, it creates one and the second pass reads it back
// from disk, rather than using the bytes just generated: when another process published its key
// first, both then seal with that one.
Bytes key_for_protect() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool damaged = false;
    if (auto k = read_key(&damaged)) return *k;
    create_key(damaged);
  }
  throw key_error();
}

// Undoes aes_seal() for the part after the mark. A key that cannot be read is turned into nullopt
// here, which keeps the exception from reaching callers of unprotect(). It never creates a key,
// since a new one could not open an old value.
std::optional<std::string> aes_open(std::string_view b64) {
  std::optional<Bytes> key;
  try {
    key = read_key();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!key) return std::nullopt;
  auto blob = base64_decode(b64);
  // 28 bytes is the size of a sealed empty text. Anything shorter would make the ciphertext length
  // below wrap around.
  if (!blob || blob->size() < kNonceLen + kTagLen) return std::nullopt;

  const unsigned char* nonce = blob->data();
  const unsigned char* ct = blob->data() + kNonceLen;
  const int ct_len = static_cast<int>(blob->size() - kNonceLen - kTagLen);
  unsigned char* tag = blob->data() + blob->size() - kTagLen;

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  std::string out(static_cast<size_t>(ct_len) + 16, '\0');
  int len = 0, fin = 0;
  // The steps depend on their order: the nonce length must be set before the nonce is given, and
  // the expected tag before the final call. EVP_DecryptFinal_ex succeeds only if the tag matches,
  // so the decrypted bytes in out are not returned until then.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, ct, ct_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

// Builds nonce, ciphertext and tag in one buffer. The nonce is drawn afresh for each call because
// GCM must not use the same one twice under one key; sealing the same text twice therefore gives
// different values.
std::string aes_seal(std::string_view text) {
  Bytes key = key_for_protect();
  Bytes blob(kNonceLen + text.size() + kTagLen);
  if (RAND_bytes(blob.data(), static_cast<int>(kNonceLen)) != 1) throw std::runtime_error("난수를 만들 수 없습니다.");

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) throw std::runtime_error("암호화를 시작할 수 없습니다.");
  int len = 0, fin = 0;
  // The tag exists only after EVP_EncryptFinal_ex. GCM ciphertext is as long as its text, which is
  // why the tag's place can be computed from text.size(); the length check below confirms it.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), blob.data()) == 1 &&
            EVP_EncryptUpdate(ctx, blob.data() + kNonceLen, &len, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, blob.data() + kNonceLen + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                                blob.data() + kNonceLen + text.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok || static_cast<size_t>(len + fin) != text.size()) throw std::runtime_error("암호화에 실패했습니다.");
  return std::string(kAesMark) + base64_encode(blob);
}

#else  // _WIN32

std::optional<std::string> dpapi_open(std::string_view b64) {
  auto blob = base64_decode(b64);
  if (!blob) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
  DATA_BLOB out{0, nullptr};
  // UI_FORBIDDEN makes the call fail where it would otherwise show a prompt, so opening a value
  // does not wait for the user.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  if (out.pbData == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The buffer belongs to DPAPI's caller: it is wiped while still valid, then released with
  // LocalFree.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return text;
}

std::string dpapi_seal(std::string_view text) {
  Bytes plain(text.begin(), text.end());
  // DPAPI refuses a null buffer, which data() of an empty vector may be.
  unsigned char none = 0;
  DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.empty() ? &none : plain.data()};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, L"raon", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw std::runtime_error("비밀 값을 보호할 수 없습니다 (DPAPI).");
  Bytes sealed(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  SecureZeroMemory(plain.data(), plain.size());
  return std::string(kDpapiMark) + base64_encode(sealed);
}

#endif

}  // namespace

#ifndef _WIN32
// Works the path out from the environment on each call. An empty variable counts as unset; without
// HOME the password database is asked, and the current folder is the last resort.
fs::path key_file_path() {
  fs::path root;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    root = x;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    root = fs::path(home ? home : ".") / ".config";
  }
  return root / fs::u8path("라온마루") / "secret.key";
}
#endif

// Looks at the mark alone: true does not mean that the value can be opened here.
bool is_protected(std::string_view stored) {
  return stored.starts_with(kAesMark) || stored.starts_with(kDpapiMark);
}

// Does not look for an existing mark, so a value that is already protected gets wrapped a second
// time and needs two calls of unprotect().
std::string protect(std::string_view text) {
#ifdef _WIN32
  return dpapi_seal(text);
#else
  return aes_seal(text);
#endif
}

std::optional<std::string> unprotect(std::string_view stored) {
  if (stored.starts_with(kAesMark)) {
#ifdef _WIN32
    return std::nullopt;
#else
    return aes_open(stored.substr(kAesMark.size()));
#endif
  }
  if (stored.starts_with(kDpapiMark)) {
#ifdef _WIN32
    return dpapi_open(stored.substr(kDpapiMark.size()));
#else
    return std::nullopt;
#endif
  }
  return std::string(stored);
}

}  // namespace secrets
