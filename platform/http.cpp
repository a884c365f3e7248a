/*
 * Sends HTTP requests through libcurl and gives back a Response, or throws an Error when the
 * transfer itself fails; an HTTP error status alone is returned, except by download(). The Session
 * calls fill a Request, send() decides who follows redirects, and Impl::perform runs one transfer.
 * While it runs, the libcurl callbacks and the loop in perform share one Transfer on the caller's
 * stack, and its flags later tell transport_error why the transfer stopped. Cookies and standing
 * headers belong to a session and are guarded by its mutex, while connections, DNS results and TLS
 * sessions are shared by the whole process through global().
 */
#include "platform/http.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/encoding.h"
#include "platform/numfmt.h"
#include "platform/storage.h"

#ifndef RAON_APP_VERSION
// Must be a string literal, because it is joined to the User-Agent prefix at compile time.
#define RAON_APP_VERSION "0"
#endif

namespace http {

namespace {

// The proxy of the environment is for the outside hosts: the sample market and the test servers
// on this machine are reached directly. The user's own no_proxy list still counts.
std::string no_proxy_list() {
  std::string list = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    // libcurl takes the asterisk as a wildcard only when it is the entire list, so it cannot be
    // appended to the local entries.
    if (std::string_view(v) == "*") return "*";
    list += ",";
    list += v;
    break;
  }
  return list;
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Process-wide libcurl state: one share object for connections, DNS and TLS sessions, used by
// every request on every thread. Never destroyed, so a detached worker still inside a transfer
// at exit never touches a dead object.
struct Global {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the curl_lock_data value libcurl passes to
  // the callbacks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Atomic because a thread may change the time-out while others start requests.
  std::atomic<double> default_timeout{DEFAULT_TIMEOUT_SECONDS};
  std::atomic<double> timeout_scale{1.0};
};

// The access kind is ignored: shared access takes the same exclusive lock, which is stricter than
// libcurl asks for.
void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<Global*>(userp)->locks[static_cast<size_t>(data)].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* userp) {
  static_cast<Global*>(userp)->locks[static_cast<size_t>(data)].unlock();
}

Global& global() {
  // The initialiser of a static local runs once even when several threads arrive together, so
  // curl_global_init is finished before perform makes its first handle.
  static Global* g = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    auto* st = new Global();
    st->share = curl_share_init();
    curl_share_setopt(st->share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(st->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    // The callbacks reach the mutexes through this pointer and need no call to global(), whose
    // initialiser is still running here.
    curl_share_setopt(st->share, CURLSHOPT_USERDATA, st);
    curl_share_setopt(st->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(st->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(st->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return st;
  }();
  return *g;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ASCII comparison without regard to case, as header names need; the locale plays no part.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Also removes the CR LF that libcurl leaves at the end of a header line.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

std::string seconds_text(double s) {
  // The tolerance absorbs rounding from the scaled time-out. 20 is shown without decimals, 2.5
  // with one.
  if (std::abs(s - std::round(s)) < 1e-9) return numfmt::format(s, ".0f");
  return numfmt::format(s, ".1f");
}

// Gives the host for error texts with its port but without user information: u:p@host:8080/a
// becomes host:8080.
std::string host_of(std::string_view url) {
  size_t p = url.find("://");
  std::string_view rest = p == std::string_view::npos ? url : url.substr(p + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The last '@' ends the user information, so an '@' within a password does not cut the host
  // short.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  return std::string(authority);
}

// The order of the tests matters: the particular 4xx codes come before the general one. A status
// below 400, such as 304, gets the last text.
std::string status_text(long status) {
  std::string code = "(HTTP " + std::to_string(status) + ")";
  if (status >= 500) return "서버 오류 " + code;
  if (status == 429) return "요청이 너무 많아 서비스가 요청을 제한함 " + code;
  if (status == 404 || status == 410) return "찾을 수 없음 " + code;
  if (status == 401 || status == 403) return "접근 거부 " + code;
  if (status >= 400) return "요청 오류 " + code;
  return "예상하지 못한 응답 " + code;
}

// The Netscape cookie line fields curl uses: domain, tailmatch, path, secure, expiry, name, value.
struct CookieKey {
  // Two lines with equal domain, path and name are the same cookie, whatever their value or
  // expiry.
  std::string domain, path, name;
  bool operator==(const CookieKey&) const = default;
};

// Empty fields are kept, so positions stay fixed: a cookie with an empty value still has seven
// fields.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t t = line.find('\t', start);
    f.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
    if (t == std::string::npos) break;
    start = t + 1;
  }
  return f;
}

std::optional<CookieKey> cookie_key(const std::string& line) {
  auto f = split_tabs(line);
  if (f.size() < 7) return std::nullopt;
  std::string domain = f[0];
  // libcurl marks HttpOnly cookies with this ten-character prefix on the domain; removing it gives
  // a cookie one key with or without the mark.
  if (domain.starts_with("#HttpOnly_")) domain = domain.substr(10);
  return CookieKey{domain, f[2], f[5]};
}

// Owns the header list. libcurl does not copy it, so this object must outlive the transfer.
struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& s) {
    // curl_slist_append returns null on failure and leaves the old list valid, so list is replaced
    // only on success.
    if (auto* n = curl_slist_append(list, s.c_str())) list = n;
  }
};

// State of one transfer, seen by the callbacks (all on the calling thread).
struct Transfer {
  // Must be set before the transfer starts, because the callbacks and in_redirect() use it without
  // a check.
  Response* response = nullptr;
  std::size_t max_bytes = DEFAULT_MAX_BYTES;
  bool follow_redirects = true;
  std::FILE* file = nullptr;  // download target (temp file), or nullptr for an in-memory body
  bool discard_body = false;  // set when a download's final answer is not 2xx
  // The flags from here to too_slow record the real cause of an abort. libcurl itself would report
  // just a general code for a callback that refused to go on.
  bool too_large = false;
  bool file_error = false;
  bool cancelled = false;
  bool timed_out = false;
  bool too_slow = false;
  // Body bytes outside followed redirects; the size limit and the progress report count these.
  std::uint64_t received = 0;
  std::uint64_t wire_bytes = 0;  // header and body bytes of every hop, for the pace check
  // The announced Content-Length of the current answer; 0 means unknown.
  std::uint64_t expected = 0;
  // The upload count seen last, kept so that a change in it can be told from a mere repeat of the
  // callback.
  curl_off_t last_ul = 0;
  Clock::time_point last_activity = Clock::now();
  const ProgressFn* progress = nullptr;

  // True while the bytes arriving belong to a hop libcurl will leave. 304 has no new location, and
  // when redirects are not followed a 3xx answer is the final one, so its body is kept.
  bool in_redirect() const {
    long s = response->status;
    return follow_redirects && s >= 300 && s < 400 && s != 304;
  }
};

// libcurl calls this with one whole header line at a time, for every hop. Returning anything other
// than n aborts the transfer.
size_t header_cb(char* data, size_t size, size_t nitems, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t n = size * nitems;
  t->last_activity = Clock::now();
  t->wire_bytes += n;
  std::string_view line(data, n);
  Response& r = *t->response;
  if (line.starts_with("HTTP/")) {
    // A new status line: a redirect hop or an interim 1xx; only the last answer's headers count.
    r.headers.clear();
    r.reason.clear();
    t->expected = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      // For "HTTP/1.1 404 Not Found" rest is "404 Not Found", sp2 is 3, and status and reason
      // become 404 and "Not Found". Without a second space the whole rest is parsed and the reason
      // stays empty.
      size_t sp2 = rest.find(' ');
      try {
        r.status = std::stol(std::string(rest.substr(0, sp2)));
      } catch (...) {
        // Exceptions must not pass through libcurl's C code, so a status that cannot be parsed
        // becomes 0.
        r.status = 0;
      }
      if (sp2 != std::string_view::npos) r.reason = trim(rest.substr(sp2 + 1));
    }
    return n;
  }
  // The empty line that ends the headers has no colon and is passed over.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
      try {
        t->expected = std::stoull(value);
      } catch (...) {
        // A length that is malformed or out of range counts as unknown; write_cb still enforces
        // the limit on the bytes that arrive.
        t->expected = 0;
      }
      // Refuse an announced oversized body before reading it.
      if (!t->in_redirect() && r.status >= 200 && t->expected > t->max_bytes) {
        // A length equal to max_bytes is accepted, one byte more is refused. Hops being followed
        // are exempt, since write_cb drops their bodies.
        t->too_large = true;
        return 0;
      }
    }
    // Repeated headers are all kept, in order of arrival.
    r.headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

// Receives the body piece by piece, already decompressed when compression is on, so the limit
// holds for the unpacked size.
size_t write_cb(char* data, size_t size, size_t nmemb, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t n = size * nmemb;
  t->last_activity = Clock::now();
  t->wire_bytes += n;
  if (t->in_redirect()) return n;  // body of a redirect hop
  // Tested before anything is stored: with a limit of 1000 and 900 received, a piece of 100 fits
  // and one of 101 aborts.
  if (t->received + n > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->file) {
    if (t->discard_body || !t->response->ok()) {
      // The text of an error answer must not land in the file. It is still read to its end, so the
      // transfer finishes normally and download() can report the status.
      t->discard_body = true;
      return n;
    }
    if (std::fwrite(data, 1, n, t->file) != n) {
      // A short write, for instance on a full disk, ends the transfer here instead of reading the
      // rest for nothing.
      t->file_error = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

int xferinfo_cb(void* userp, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(userp);
  // libcurl also calls this when nothing moves, so only a changed upload count is activity.
  // Received data is noted by the other two callbacks.
  if (ulnow != t->last_ul) {
    t->last_ul = ulnow;
    t->last_activity = Clock::now();
  }
  if (t->progress && *t->progress) {
    // The Content-Length of the current answer comes first, then libcurl's own figure; a total of
    // 0 tells the caller the size is unknown.
    std::uint64_t total = t->expected ? t->expected : static_cast<std::uint64_t>(dltotal > 0 ? dltotal : 0);
    if (!(*t->progress)(t->received, total)) {
      t->cancelled = true;
      // A value other than 0 makes libcurl abort the transfer.
      return 1;
    }
  }
  return 0;
}

// Builds the error for a failed transfer. The flags are tested before the code, because an abort
// from a callback arrives under a general code that would hide the cause. timeout is the value in
// force, with the scale applied.
Error transport_error(CURLcode code, const Transfer& t, double timeout, const std::string& url) {
  std::string safe = redact_url(url);
  std::string reason = curl_easy_strerror(code);
  // Stays 0 because there is no complete answer to report on; the too-large error alone carries
  // the status received.
  long status = 0;
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return Error(Error::Kind::TooLarge, t.response->status, reason,
                 "응답이 너무 큼 (한도 " + numfmt::group_thousands(std::to_string(t.max_bytes)) + "바이트)", safe);
  if (t.file_error) return Error(Error::Kind::File, status, reason, "내려받은 파일을 저장할 수 없음", safe);
  if (t.cancelled) return Error(Error::Kind::Cancelled, status, reason, "요청이 취소됨", safe);
  if (t.too_slow)
    return Error(Error::Kind::Timeout, status, reason,
                 "시간 초과 (응답이 너무 느림: " + seconds_text(timeout) + "초 동안 " +
                     std::to_string(MIN_BYTES_PER_WINDOW) + "바이트 미만)",
                 safe);
  if (t.timed_out || code == CURLE_OPERATION_TIMEDOUT)
    return Error(Error::Kind::Timeout, status, reason, "시간 초과 (" + seconds_text(timeout) + "초 동안 응답 없음)",
                 safe);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error(Error::Kind::Resolve, status, reason, "주소를 찾을 수 없음 (" + host_of(url) + ")", safe);
    case CURLE_COULDNT_CONNECT:
      return Error(Error::Kind::Connect, status, reason, "연결 실패 (" + host_of(url) + ")", safe);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Error(Error::Kind::Tls, status, reason, "보안 연결 실패 (" + host_of(url) + ")", safe);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return Error(Error::Kind::Transport, status, reason, "연결이 끊어짐", safe);
    case CURLE_PARTIAL_FILE:
      return Error(Error::Kind::Transport, status, reason, "응답이 중간에 끊어짐", safe);
    case CURLE_GOT_NOTHING:
      return Error(Error::Kind::Transport, status, reason, "서버가 응답 없이 연결을 끊음", safe);
    case CURLE_TOO_MANY_REDIRECTS:
      return Error(Error::Kind::Transport, status, reason, "리다이렉트가 너무 많음", safe);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error(Error::Kind::Transport, status, reason, "잘못된 주소", safe);
    case CURLE_BAD_CONTENT_ENCODING:
      return Error(Error::Kind::Transport, status, reason, "압축된 응답을 풀 수 없음", safe);
    default:
      return Error(Error::Kind::Transport, status, reason, "통신 오류", safe);
  }
}

// Returns a bare name; the caller adds the directory. The 64 random bits, written as 16 hex
// digits, keep parallel downloads to one target apart: a.zip gives ".a.zip.part-" and the digits.
fs::path temp_name_for(const fs::path& target) {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return storage::from_utf8("." + storage::to_utf8(target.filename()) + ".part-" + buf);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void set_default_timeout(double seconds) {
  // Zero, negative, infinite and NaN values are ignored and the former setting stays.
  if (seconds > 0 && std::isfinite(seconds)) global().default_timeout.store(seconds);
}

double default_timeout() {
  return global().default_timeout.load();
}

void set_timeout_scale_for_tests(double factor) {
  // Unlike the default time-out, an unusable factor resets the scale to 1.0. A factor of 0.1 turns
  // a limit of 20 seconds into 2 in perform.
  global().timeout_scale.store(factor > 0 && std::isfinite(factor) ? factor : 1.0);
}

double timeout_scale_for_tests() {
  return global().timeout_scale.load();
}

// The base class is initialised first, so the message is put together from text and url before
// they are moved into the members.
Error::Error(Kind kind, long status, std::string reason, std::string text, std::string url)
    : std::runtime_error(url.empty() ? text : text + ": " + url),
      kind_(kind),
      status_(status),
      reason_(std::move(reason)),
      text_(std::move(text)),
      url_(std::move(url)) {}

// Searches from the back, so the last of several equal headers wins. A missing header and an empty
// one both give an empty text.
std::string Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->first, name)) return it->second;
  return "";
}

std::string Response::charset() const {
  return encoding::charset_from_content_type(header("Content-Type"));
}

// Converts anew on each call and leaves body as received. Only the Content-Type header is
// consulted, not a charset declared in the markup.
std::string Response::text() const {
  return encoding::to_utf8(body, charset());
}

// Returns the response itself, so the check can be chained into an expression.
const Response& Response::raise_for_status() const {
  if (!ok()) throw Error(Error::Kind::Status, status, reason, status_text(status), redact_url(url));
  return *this;
}

std::string escape(std::string_view text) {
  // A space becomes %20, not '+': "a b&c" gives a%20b%26c. The result is libcurl's memory and must
  // go back through curl_free.
  char* e = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (!e) return std::string(text);
  std::string out(e);
  curl_free(e);
  return out;
}

std::string with_query(const std::string& url, const Params& query) {
  if (query.empty()) return url;
  std::string out = url;
  size_t hash = out.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    // Parameters behind '#' would belong to the fragment, so it is cut off here and put back at
    // the end: /p?a=1#x with b=2 becomes /p?a=1&b=2#x.
    fragment = out.substr(hash);
    out.resize(hash);
  }
  char sep = out.find('?') == std::string::npos ? '?' : '&';
  // An address already ending in '?' or '&' needs no separator before the first pair.
  if (!out.empty() && (out.back() == '?' || out.back() == '&')) sep = 0;
  for (const auto& [k, v] : query) {
    if (sep) out += sep;
    out += escape(k);
    out += '=';
    out += escape(v);
    sep = '&';
  }
  return out + fragment;
}

// Decides whether credentials may go along to a redirect target. An address that cannot be parsed
// makes the answer false, and so does plain http on either side.
bool same_secure_origin(const std::string& from, const std::string& to) {
  struct Origin {
    std::string scheme, host, port;
  };
  auto origin = [](const std::string& url) -> std::optional<Origin> {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Origin> out;
    // They start as null so that the curl_free calls below also work when a step in the chain
    // fails; curl_free accepts null.
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      // The texts are copied here, before libcurl's buffers are freed.
      out = Origin{scheme, host, port};
      for (auto* part : {&out->scheme, &out->host})
        std::transform(part->begin(), part->end(), part->begin(), [](unsigned char c) { return std::tolower(c); });
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
  };
  const auto a = origin(from), b = origin(to);
  return a && b && a->scheme == "https" && b->scheme == "https" && a->host == b->host && a->port == b->port;
}

// Makes an address fit for error texts: user information and the values of telling parameters
// become ***, the rest is kept. u:p@host/a?api_key=1&x=2 becomes ***@host/a?api_key=***&x=2.
std::string redact_url(std::string_view url) {
  // Looked for anywhere within a lower-cased parameter name, so "key" matches api_key and also
  // monkey.
  static const char* const SECRET_WORDS[] = {"secret", "key",   "token",     "password", "passwd", "pw",
                                             "auth",   "crumb", "signature", "session",  "cred"};
  std::string out;
  // user:password@ in the authority
  size_t scheme = url.find("://");
  size_t auth_start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t auth_end = url.find_first_of("/?#", auth_start);
  std::string_view authority =
      url.substr(auth_start, auth_end == std::string_view::npos ? url.npos : auth_end - auth_start);
  size_t at = authority.rfind('@');
  out.append(url.substr(0, auth_start));
  if (at != std::string_view::npos) {
    out += "***@";
    out.append(authority.substr(at + 1));
  } else {
    out.append(authority);
  }
  if (auth_end == std::string_view::npos) return out;
  std::string_view rest = url.substr(auth_end);
  size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    out.append(rest);
    return out;
  }
  out.append(rest.substr(0, q + 1));
  std::string_view query = rest.substr(q + 1);
  std::string_view fragment;
  size_t h = query.find('#');
  if (h != std::string_view::npos) {
    fragment = query.substr(h);
    query = query.substr(0, h);
  }
  bool first = true;
  // Runs at least once, and empty pairs are copied too, so a query with nothing to hide comes out
  // unchanged.
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    int len = 0;
    std::string plain_key = key;
    // The name is decoded for the comparison, so to%6Ben is recognised as token; the output keeps
    // the spelling it came with.
    if (char* u = curl_easy_unescape(nullptr, key.c_str(), static_cast<int>(key.size()), &len)) {
      plain_key.assign(u, static_cast<size_t>(len));
      curl_free(u);
    }
    std::string lk = lower(plain_key);
    bool secret = false;
    for (const char* w : SECRET_WORDS)
      if (lk.find(w) != std::string::npos) secret = true;
    if (secret && eq != std::string_view::npos)
      out += key + "=***";
    else
      out.append(pair);
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  out.append(fragment);
  return out;
}

// ---------------------------------------------------------------------------------------------

struct Session::Impl {
  // Guards headers and cookies. It is held just long enough to copy or change them, not during a
  // transfer, so threads can use one session at the same time.
  mutable std::mutex mutex;
  Headers headers;
  std::vector<std::string> cookies;  // Netscape cookie lines, as libcurl lists them

  std::vector<std::string> cookie_snapshot() const {
    std::lock_guard lock(mutex);
    return cookies;
  }

  // Folds the cookies a transfer ended with into the jar. Cookies the transfer started with and
  // no longer holds were deleted by the server; cookies other transfers of the session added in
  // the meantime stay.
  void merge_cookies(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    // Example: a transfer began with a and b and ended with a, while another added c. b counts as
    // deleted, c stays, and a is taken from this transfer.
    std::lock_guard lock(mutex);
    std::vector<CookieKey> after_keys;
    for (const auto& line : after)
      if (auto k = cookie_key(line)) after_keys.push_back(*k);
    auto contains = [](const std::vector<CookieKey>& keys, const CookieKey& k) {
      for (const auto& x : keys)
        if (x == k) return true;
      return false;
    };
    std::vector<CookieKey> deleted;
    for (const auto& line : before)
      if (auto k = cookie_key(line); k && !contains(after_keys, *k)) deleted.push_back(*k);
    std::vector<std::string> jar;
    for (const auto& line : cookies) {
      auto k = cookie_key(line);
      // Old versions of the cookies in after are dropped as well, since the new lines are appended
      // below. Lines without a readable key go too.
      if (!k || contains(deleted, *k) || contains(after_keys, *k)) continue;
      jar.push_back(line);
    }
    // New lines go to the end, where cookie(), which searches from the back, finds them first.
    for (const auto& line : after) jar.push_back(line);
    cookies = std::move(jar);
  }

  Response perform(const Request& req, std::FILE* file);
};

// Runs one transfer on the calling thread and blocks until it ends. The status is not judged here.
// The body goes to file when one is given, otherwise into the response; file stays open and
// belongs to the caller.
Response Session::Impl::perform(const Request& req, std::FILE* file) {
  Global& g = global();
  const Options& opt = req.options;
  // A missing, zero or negative time-out in the options falls back to the process default.
  double timeout = opt.timeout && *opt.timeout > 0 ? *opt.timeout : g.default_timeout.load();
  timeout *= g.timeout_scale.load();
  std::string url = with_query(req.url, opt.query);

  Response response;
  response.url = url;
  Transfer t;
  t.response = &response;
  t.max_bytes = opt.max_bytes;
  t.follow_redirects = opt.follow_redirects;
  t.file = file;
  t.progress = &opt.progress;

  CURL* easy = curl_easy_init();
  if (!easy) throw Error(Error::Kind::Transport, 0, "curl_easy_init", "통신 오류", redact_url(url));
  // Frees the handle on every way out, throws included. It is declared before the header list and
  // the multi guard, so it is destroyed after both.
  struct EasyGuard {
    CURL* e;
    ~EasyGuard() { curl_easy_cleanup(e); }
  } easy_guard{easy};

  curl_easy_setopt(easy, CURLOPT_SHARE, g.share);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which does not work in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is held to the same two protocols, so a server cannot point the transfer at a local
  // file.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, opt.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // An empty text offers all encodings this libcurl was built with and turns on automatic
  // decompression.
  if (opt.compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "RaonStock/" RAON_APP_VERSION);
  const std::string no_proxy = no_proxy_list();
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  // "No data for `timeout` seconds": connect time-out plus a low-speed floor. The loop below
  // enforces the same limit with finer granularity (libcurl's low-speed check averages over
  // several seconds).
  auto timeout_ms = static_cast<long>(std::ceil(timeout * 1000.0));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // At least 1, because 0 would switch the check off. A time-out of 0.3 seconds becomes 1 here,
  // while the loop still stops at 300 ms.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeout))));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only when this is 0.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

  // Cookies: this session's jar goes into the handle's own cookie engine and comes back out.
  std::vector<std::string> before = cookie_snapshot();
  // The empty name reads no file but switches the cookie engine on, so cookies the server sets are
  // collected even when the jar is empty.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  for (const auto& line : before) curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());

  // Headers: the session's, then the call's (a call's header replaces the session's by name).
  Headers merged;
  // Replaces the value of a header already present, in its old place and spelling, or appends a
  // new one.
  auto put = [&merged](const std::string& name, const std::string& value) {
    for (auto& h : merged)
      if (iequals(h.first, name)) {
        h.second = value;
        return;
      }
    merged.emplace_back(name, value);
  };
  {
    std::lock_guard lock(mutex);
    for (const auto& [k, v] : headers) put(k, v);
  }
  for (const auto& [k, v] : opt.headers) put(k, v);
  // POST, PUT and PATCH count as having a body even when it is empty, so a length of 0 is sent.
  bool has_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || !req.body.empty();
  if (has_body && !req.content_type.empty()) {
    bool given = false;
    for (const auto& h : merged)
      if (iequals(h.first, "Content-Type")) given = true;
    // A Content-Type from the session or the call takes precedence over that of the request.
    if (!given) merged.emplace_back("Content-Type", req.content_type);
  }
  CurlSlist header_list;
  // For libcurl "Name:" means leave the header out; "Name;" sends it with an empty value.
  for (const auto& [k, v] : merged) header_list.add(v.empty() ? k + ";" : k + ": " + v);
  if (has_body) header_list.add("Expect:");  // no 100-continue round trip
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.list);

  if (req.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (has_body && req.method != "GET" && req.method != "HEAD") {
    // The explicit size lets a body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // libcurl keeps this pointer without copying, so req.body must stay unchanged until the
    // transfer ends. The option also selects POST, but a method set through CURLOPT_CUSTOMREQUEST
    // still names the request.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.c_str());
  }

  // A private multi handle per call lets the loop check the idle time every 100 ms. The
  // connection cache is the shared one (CURLSH), so connections outlive the call; the cap on
  // idle connections is raised so that many threads keep theirs.
  CURLM* multi = curl_multi_init();
  if (!multi) throw Error(Error::Kind::Transport, 0, "curl_multi_init", "통신 오류", redact_url(url));
  struct MultiGuard {
    CURLM* m;
    CURL* e;
    ~MultiGuard() {
      // The easy handle must leave the multi handle before either is cleaned up; this guard,
      // declared last, runs first.
      curl_multi_remove_handle(m, e);
      curl_multi_cleanup(m);
    }
  } multi_guard{multi, easy};
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);
  curl_multi_add_handle(multi, easy);

  const auto limit = std::chrono::milliseconds(timeout_ms);
  // Starts the idle clock again so that the set-up above does not count.
  t.last_activity = Clock::now();
  // Pace: once the answer has begun, every `timeout` seconds must bring MIN_BYTES_PER_WINDOW
  // bytes (or the end), so a server that drips a byte now and then cannot hold the call forever.
  std::optional<Clock::time_point> window_start;
  std::uint64_t window_bytes = 0;
  CURLcode result = CURLE_OK;
  int running = 1;
  while (running) {
    // Does what is possible without waiting; the callbacks run inside this call, so t needs no
    // lock.
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (!running) break;
    const auto now = Clock::now();
    auto idle = now - t.last_activity;
    // Any header, body or upload progress resets last_activity, so this limit is on silence, not
    // on total time.
    if (idle >= limit) {
      t.timed_out = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (!window_start && t.wire_bytes > 0) {
      window_start = now;
      window_bytes = t.wire_bytes;
    } else if (window_start && now - *window_start >= limit) {
      // With a limit of 10 seconds and 500 bytes at the window's start, the count 10 seconds later
      // must have reached 500 plus MIN_BYTES_PER_WINDOW. Then a new window begins from the present
      // count.
      if (t.wire_bytes - window_bytes < MIN_BYTES_PER_WINDOW) {
        t.too_slow = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      window_start = now;
      window_bytes = t.wire_bytes;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle).count();
    // Wakes at least every 100 ms to check the limits, and sooner when less is left: with 30 ms to
    // go it waits at most 30.
    int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 100));
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
  // When the loop ends by itself, the real result is in libcurl's message queue. A result set by
  // the loop must not be overwritten.
  if (!t.timed_out && result == CURLE_OK) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  }

  char* effective = nullptr;
  // The text belongs to the handle, so it is copied before the guard frees it. After followed
  // redirects it is the last address.
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.url = effective;
  char* redirect = nullptr;
  // Filled when there was a redirect that libcurl did not follow; send() relies on it for the next
  // hop.
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
    response.redirect_url = redirect;
  long code = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code) response.status = code;
  long connects = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) response.new_connections = connects;
  response.bytes = t.received;

  curl_slist* after_list = nullptr;
  std::vector<std::string> after;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &after_list) == CURLE_OK) {
    for (curl_slist* p = after_list; p; p = p->next) after.emplace_back(p->data);
    // This list is a copy that libcurl hands to the caller, who must free it.
    curl_slist_free_all(after_list);
  }
  // Comes before the throw below, so cookies received in a transfer that then failed are kept as
  // well.
  merge_cookies(before, after);

  if (result != CURLE_OK) throw transport_error(result, t, timeout, url);
  // Ensures at least BODY_SLACK bytes of spare capacity behind the body; its size does not change.
  if (response.body.capacity() - response.body.size() < BODY_SLACK)
    response.body.reserve(response.body.size() + BODY_SLACK);
  return response;
}

Session::Session() : impl_(std::make_unique<Impl>()) {
  // Sets up the shared libcurl state when the session is made, not during its first request.
  global();
}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

// Affects transfers that start afterwards; one already running works with its own copy of the
// headers.
void Session::set_header(std::string name, std::string value) {
  std::lock_guard lock(impl_->mutex);
  for (auto& h : impl_->headers)
    if (iequals(h.first, name)) {
      h.second = std::move(value);
      return;
    }
  impl_->headers.emplace_back(std::move(name), std::move(value));
}

// A request counts as carrying credentials when its options say so or when the call or the session
// has an Authorization header. Such a request follows redirects here, one transfer per hop; others
// leave them to libcurl.
Response Session::send(const Request& request) {
  bool credentials = request.options.credentials;
  for (const auto& h : request.options.headers) credentials = credentials || iequals(h.first, "Authorization");
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& h : impl_->headers) credentials = credentials || iequals(h.first, "Authorization");
  }
  if (!credentials || !request.options.follow_redirects) return impl_->perform(request, nullptr);

  // libcurl would re-post the body of a 307/308 to wherever Location points; each hop is
  // checked here before anything is sent.
  Request hop = request;
  // Makes perform return the 3xx answer with redirect_url filled in instead of going on.
  hop.options.follow_redirects = false;
  for (int hops = 0;; ++hops) {
    Response resp = impl_->perform(hop, nullptr);
    // 304 and a 3xx answer without a target are final and go back to the caller.
    const bool redirect = resp.status >= 300 && resp.status < 400 && resp.status != 304 && !resp.redirect_url.empty();
    if (!redirect) return resp;
    const std::string from = with_query(hop.url, hop.options.query);
    // Tested before the next request goes out. A hop to another host or port, or to plain http,
    // raises an error rather than being sent without the credentials.
    if (!same_secure_origin(from, resp.redirect_url))
      throw Error(
          Error::Kind::Redirect, resp.status, resp.reason,
          "인증 정보가 담긴 요청을 다른 주소로 보내지 않았습니다 (" + host_of(resp.redirect_url) + "(으)로 이동 요청)",
          redact_url(from));
    // Redirects at hops 0 to 9 are followed and the eleventh raises the error, matching the limit
    // of 10 set in perform.
    if (hops >= 10)
      throw Error(Error::Kind::Transport, resp.status, resp.reason, "리다이렉트가 너무 많음", redact_url(from));
    hop.url = resp.redirect_url;
    hop.options.query.clear();  // already part of the address the server gave
    // As browsers do, a POST answered with one of these turns into a GET without a body. With 307
    // and 308 method and body stay, having passed the origin check.
    if ((resp.status == 301 || resp.status == 302 || resp.status == 303) && hop.method == "POST") {
      hop.method = "GET";
      hop.body.clear();
      hop.content_type.clear();
    }
  }
}

Response Session::get(const std::string& url, const Options& options) {
  Request r;
  r.url = url;
  r.options = options;
  return send(r);
}

Response Session::post_form(const std::string& url, const Params& form, const Options& options) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.options = options;
  for (const auto& [k, v] : form) {
    // Each pair holds at least '=', so the body is empty only before the first one. a="1 2" and
    // b="x&y" give a=1%202&b=x%26y.
    if (!r.body.empty()) r.body += '&';
    r.body += escape(k) + "=" + escape(v);
  }
  r.content_type = "application/x-www-form-urlencoded";
  return send(r);
}

Response Session::post_json(const std::string& url, const std::string& json, const Options& options) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.options = options;
  // Sent exactly as given; the text is not checked for being JSON.
  r.body = json;
  r.content_type = "application/json";
  return send(r);
}

// Writes to a temporary file next to the target and renames it when everything has succeeded.
// Until then an existing target stays as it was, and the failures handled below remove the
// temporary file.
Response Session::download(const std::string& url, const fs::path& target, const Options& options) {
  fs::path dir = target.parent_path();
  // A bare file name has no parent, so the current directory is meant.
  if (dir.empty()) dir = ".";
  // The same directory keeps the rename within one file system, where it can replace the target in
  // one step.
  fs::path temp = dir / temp_name_for(target);
  std::string safe = redact_url(with_query(url, options.query));
  const std::string shown = storage::to_utf8(target);
#ifdef _WIN32
  std::FILE* f = _wfopen(temp.c_str(), L"wb");
#else
  std::FILE* f = std::fopen(temp.c_str(), "wb");
#endif
  if (!f) throw Error(Error::Kind::File, 0, "fopen", "내려받을 파일을 만들 수 없음 (" + shown + ")", safe);
  auto discard = [&] {
    // Errors in removing the file are dropped so that they do not replace the one being reported.
    std::error_code ec;
    fs::remove(temp, ec);
  };
  Request r;
  r.url = url;
  r.options = options;
  Response resp;
  try {
    resp = impl_->perform(r, f);
  } catch (...) {
    // Closed before it is removed, because Windows does not delete a file opened this way.
    std::fclose(f);
    discard();
    throw;
  }
#ifdef _WIN32
  bool write_ok = std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
#else
  // The data is pushed to disk before the rename, so that after a crash the target name does not
  // stand for a half-written file.
  bool write_ok = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
#endif
  // fclose stands first so that it runs even when the flush has failed.
  write_ok = (std::fclose(f) == 0) && write_ok;
  if (!resp.ok()) {
    discard();
    // Throws here without exception, as ok() is false. The status is checked before write_ok, so
    // the server's error is the one reported.
    resp.raise_for_status();
  }
  if (!write_ok) {
    discard();
    throw Error(Error::Kind::File, resp.status, "write", "내려받은 파일을 저장할 수 없음 (" + shown + ")",
                safe);
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    discard();
    throw Error(Error::Kind::File, resp.status, ec.message(),
                "내려받은 파일을 저장할 수 없음 (" + shown + ")", safe);
  }
  return resp;
}

std::optional<std::string> Session::cookie(std::string_view name) const {
  auto jar = impl_->cookie_snapshot();
  // From the back, so the newest line wins when several domains or paths use the name. The name
  // must match exactly, case included.
  for (auto it = jar.rbegin(); it != jar.rend(); ++it) {
    auto f = split_tabs(*it);
    if (f.size() >= 7 && f[5] == name) return f[6];
  }
  return std::nullopt;
}

// A transfer already under way still merges in the cookies it ends with.
void Session::clear_cookies() {
  std::lock_guard lock(impl_->mutex);
  impl_->cookies.clear();
}

// The session lasts for this call alone, so no cookies or headers carry over, but the connection
// can still be reused through the shared state.
Response get(const std::string& url, const Options& options) {
  return Session().get(url, options);
}
Response post_form(const std::string& url, const Params& form, const Options& options) {
  return Session().post_form(url, form, options);
}
Response post_json(const std::string& url, const std::string& json, const Options& options) {
  return Session().post_json(url, json, options);
}

}  // namespace http
