#pragma once
// The program's one HTTP client, over libcurl.
//
// - Time-out: "no data for N seconds" (connect time-out plus a low-speed limit of 1 byte/s over
//   N seconds). A call that sets none uses the process-wide default (20 s; set_default_timeout).
//   Once the answer has begun, each stretch of N seconds must also bring MIN_BYTES_PER_WINDOW
//   bytes or the end of the answer, so a server dripping a byte at a time cannot hold a call.
// - Connections, DNS answers and TLS sessions are shared by every request of the process, on any
//   thread, so a second request to the same host reuses the open connection.
// - Cookies belong to a Session: requests of one session see each other's cookies, other
//   sessions do not. A Session may be used from several threads at once.
// - Redirects are followed (http/https only); gzip/deflate/br bodies are asked for and decoded.
//   A request that carries credentials (Options::credentials, or an Authorization header)
//   follows a redirect only to the same https origin (scheme, host and port); any other
//   redirect fails with Error::Kind::Redirect before anything is sent there.
// - Bodies are capped (Options::max_bytes); a larger answer is aborted with Error::Kind::TooLarge.
// - Failures throw http::Error. Its text is Korean and never holds the request's secrets: no
//   header values, no body, and query values of secret-like keys are masked in the URL it names.
// - A non-2xx answer is returned as a Response (status set); raise_for_status() turns it into an
//   Error. download() always raises for a non-2xx answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Params = std::vector<std::pair<std::string, std::string>>;   // query or form fields, in order
using Headers = std::vector<std::pair<std::string, std::string>>;  // name, value

inline constexpr double DEFAULT_TIMEOUT_SECONDS = 20.0;
inline constexpr std::size_t DEFAULT_MAX_BYTES = 64u * 1024u * 1024u;
inline constexpr std::size_t MIN_BYTES_PER_WINDOW = 1024;

// The process-wide time-out for calls that set none ("no data for this many seconds").
// Values <= 0 are ignored. Thread-safe.
void set_default_timeout(double seconds);
double default_timeout();

// Tests: every time-out (a call's own and the default) is multiplied by `factor` (1 restores),
// so a suite can wait out many clients' real time-outs in a fraction of the time.
void set_timeout_scale_for_tests(double factor);
double timeout_scale_for_tests();

class Error : public std::runtime_error {
 public:
  enum class Kind {
    Timeout,    // no data within the time-out, or the answer came too slowly
    Resolve,    // host name not found
    Connect,    // connection refused or unreachable
    Transport,  // connection reset, truncated answer, protocol error
    Tls,        // certificate or handshake failure
    TooLarge,   // answer above the size limit
    Cancelled,  // the caller's progress callback asked to stop
    Status,     // the server answered with a non-2xx status (raise_for_status, download)
    File,       // download target could not be written
    Redirect,   // a request with credentials was sent to another origin or to plain http
  };

  // text: the Korean description (what() is text + ": " + url when url is not empty).
  Error(Kind kind, long status, std::string reason, std::string text, std::string url);

  Kind kind() const { return kind_; }
  // HTTP status of the answer; 0 when no answer arrived (transport errors).
  long status() const { return status_; }
  // Short technical reason: the HTTP reason phrase ("Service Unavailable") or libcurl's error name.
  const std::string& reason() const { return reason_; }
  // The Korean description without the URL ("시간 초과 (20초 동안 응답 없음)", "서버 오류 (HTTP 503)").
  const std::string& text() const { return text_; }
  // The request URL with secret-like query values masked.
  const std::string& url() const { return url_; }

 private:
  Kind kind_;
  long status_;
  std::string reason_;
  std::string text_;
  std::string url_;
};

// Spare capacity every body comes with: a reader that loads past the end (simdjson reads 64
// bytes ahead) can read the body where it lies instead of copying it.
inline constexpr std::size_t BODY_SLACK = 64;

struct Response {
  long status = 0;
  std::string reason;        // reason phrase of the final status line (may be empty, e.g. over HTTP/2)
  Headers headers;           // headers of the final answer (after redirects), in arrival order
  std::string body;          // raw bytes (decompressed), BODY_SLACK spare bytes after them; empty for download()
  std::string url;           // the final URL after redirects
  std::string redirect_url;  // where a redirect answer that was not followed points (absolute)
  long new_connections = 0;  // connections opened for this request (0 when one was reused)
  std::uint64_t bytes = 0;   // body bytes received (also for download())

  bool ok() const { return status >= 200 && status < 300; }
  // Last value of a header, name compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  // Lower-cased charset of the Content-Type header ("euc-kr", "utf-8"), or empty.
  std::string charset() const;
  // The body as UTF-8, decoded by the Content-Type charset (EUC-KR/CP949 and others known to
  // iconv); without a charset the bytes are returned as they are.
  std::string text() const;
  // Throws Error(Kind::Status) unless ok(); returns *this otherwise.
  const Response& raise_for_status() const;
};

// Called with (bytes received so far, expected total or 0 when unknown); return false to abort
// the transfer with Error::Kind::Cancelled.
using ProgressFn = std::function<bool(std::uint64_t received, std::uint64_t total)>;

struct Options {
  Params query;                               // appended to the URL, each key and value percent-escaped
  Headers headers;                            // added to (and overriding, by name) the session's headers
  std::optional<double> timeout;              // seconds without data; default_timeout() when unset
  std::size_t max_bytes = DEFAULT_MAX_BYTES;  // body (or download) size limit
  bool follow_redirects = true;
  bool credentials = false;  // the body or headers carry secrets: redirects stay on the same https origin
  ProgressFn progress;       // optional
  bool compressed = true;    // offer compressed bodies (gzip, deflate, br) and decode them
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, DELETE, HEAD, ...
  std::string url;             // may already carry a query; Options::query is appended
  std::string body;            // sent as is (POST/PUT)
  std::string content_type;    // Content-Type for the body, when not empty
  Options options;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  // A header sent with every request of this session (replaces an earlier one of the same name).
  void set_header(std::string name, std::string value);

  Response send(const Request& request);
  Response get(const std::string& url, const Options& options = {});
  // application/x-www-form-urlencoded, fields escaped in order.
  Response post_form(const std::string& url, const Params& form, const Options& options = {});
  // application/json with the given text as body.
  Response post_json(const std::string& url, const std::string& json, const Options& options = {});

  // Streams the body to `target`: written to a temporary file in the same folder and renamed
  // over `target` only when complete, so a failed download leaves the old file (or none).
  // Throws Error for a non-2xx answer (Kind::Status), an oversized body (Kind::TooLarge, limit
  // from options.max_bytes) and a file that cannot be written (Kind::File).
  // The returned Response has an empty body; `bytes` tells how much was written.
  Response download(const std::string& url, const std::filesystem::path& target, const Options& options = {});

  // The value of a cookie this session holds (any domain), for flows that read one back.
  std::optional<std::string> cookie(std::string_view name) const;
  void clear_cookies();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-off requests with a fresh session (no cookies kept).
Response get(const std::string& url, const Options& options = {});
Response post_form(const std::string& url, const Params& form, const Options& options = {});
Response post_json(const std::string& url, const std::string& json, const Options& options = {});

// Percent-escapes one query or form component (RFC 3986 unreserved characters stay).
std::string escape(std::string_view text);
// url + "?" (or "&" when it has a query) + escaped key=value pairs.
std::string with_query(const std::string& url, const Params& query);
// Whether a request with credentials to `from` may follow a redirect to `to`: both https, same
// host (case-insensitive) and port.
bool same_secure_origin(const std::string& from, const std::string& to);

// The URL with the values of secret-like query keys (secret, key, token, password, pw, auth,
// crumb, signature, ...) and any user:password part replaced by "***".
std::string redact_url(std::string_view url);

}  // namespace http
