/*
 * Reads holdings, buying power and investor trading from the brokerage's HTTP API. Keys come from
 * a settings file and are exchanged for a bearer token, which is cached in memory; the account
 * number is looked up once and kept in the settings. Each public fetch goes through read(), which
 * builds the headers, sends the GET, lets a fill function shape the `result` member and passes the
 * text of a failure through scrub(). Separate mutexes guard the token cache, the token request and
 * the settings file, since worker threads may call in at the same time.
 */
#include "brokerage/toss_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/http.h"
#include "platform/secrets.h"
#include "platform/sources.h"
#include "platform/storage.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace toss {

namespace {

// A token counts as expired this long before its end, so that it does not run out on the way.
// Asked for at second 1,000 with a lifetime of 86,400, it is used until second 87,340.
constexpr double kTokenMarginSeconds = 60.0;
// Taken when the token answer has no "expires_in" or a null one.
constexpr double kDefaultTokenLifetime = 86400.0;
constexpr const char* kConfigFile = "토스api_설정.json";

const std::string kNotConfigured = "토스증권 API 키가 설정되지 않았습니다.";
const std::string kNoBrokerageAccount = "종합매매(BROKERAGE) 계좌를 찾을 수 없습니다.";

// An empty access_token means there is none, whatever expires_at says. The expiry is in seconds on
// the clock of now_seconds().
struct TokenCache {
  std::string access_token;
  double expires_at = 0.0;
};

// Lives for the whole process: worker threads may still be inside a read at exit.
struct State {
  std::mutex token_mutex;  // the cache, its generation and the clock; never held across a request
  TokenCache token;
  std::uint64_t generation = 0;  // bumped when keys change: a token asked for with old keys is dropped
  // Empty means the system clock. It is called with token_mutex held, so it must not call back
  // into anything that takes that mutex.
  std::function<double()> clock;

  // Held across a token request: the server keeps one valid token per client, so two requests
  // racing would leave the loser's (already revoked) token in the cache.
  std::mutex refresh_mutex;

  // Guards the settings file, including a whole load, change and save. It may be taken while
  // refresh_mutex is held, but it is never held together with token_mutex; keep it so, or two
  // threads can block each other.
  std::mutex config_mutex;
};

State& state() {
  static State* s = new State;
  return *s;
}

// Takes token_mutex itself, so a caller must not hold it: the mutex is not recursive.
double now_seconds() {
  {
    std::lock_guard lock(state().token_mutex);
    if (state().clock) return state().clock();
  }
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// A missing member, one of another type and an empty string all give "", so callers need a single
// test.
std::string string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The usable secret of a settings record: the unprotected value, or "" when there is none.
std::string secret_of(const Json& cfg) {
  // "" also stands for a secret that is stored but cannot be unprotected; secret_unreadable()
  // tells the two apart.
  std::string stored = string_member(cfg, "client_secret");
  if (stored.empty()) return "";
  return secrets::unprotect(stored).value_or("");
}

// The forms in which a value travels in our requests and may come back in an echo: as it is,
// percent-escaped (upper- or lower-case digits) and form-encoded (a space as "+").
std::vector<std::string> encodings_of(const std::string& s) {
  std::vector<std::string> out{s};
  const std::string escaped = http::escape(s);
  std::string lower = escaped, plus;
  // Lowers only the two digits after each "%": the other letters belong to the value itself, and
  // changing their case would make a text that no longer matches an echo. "Ab%2F" becomes "Ab%2f".
  for (size_t i = 0; i < lower.size(); ++i)
    if (lower[i] == '%' && i + 2 < lower.size())
      for (size_t k = i + 1; k <= i + 2; ++k)
        lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[k])));
  for (size_t i = 0; i < escaped.size(); ++i) {
    // With the loop's own step this moves past all three characters: "a%20b" becomes "a+b".
    if (escaped.compare(i, 3, "%20") == 0) {
      plus += '+';
      i += 2;
    } else {
      plus += escaped[i];
    }
  }
  // A value without special characters looks the same in every form and is then searched for once.
  for (const auto& e : {escaped, lower, plus})
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  return out;
}

// Replaces every occurrence of the current keys and token in a text shown to the user. The
// server's own error texts are passed on, and a server may echo what it was sent.
std::string scrub(std::string text, const std::vector<std::string>& secrets_in_play) {
  for (const auto& secret : secrets_in_play) {
    // Missing settings arrive here as "", which would match at every position and keep the loop
    // below running for ever. Very short values would also blank out parts of ordinary words.
    if (secret.size() < 4) continue;
    for (const auto& s : encodings_of(secret))
      for (size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 3))
        text.replace(pos, s.size(), "***");
  }
  return text;
}

// ---- settings file -------------------------------------------------------------------------

std::optional<Json> parse_file(const fs::path& p) {
  // An unreadable file, broken JSON and JSON that is not an object all give nullopt; callers treat
  // them alike.
  auto bytes = atomic_file::read(p);
  if (!bytes) return std::nullopt;
  Json j = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

bool has_plain_secret(const Json& cfg) {
  auto it = cfg.find("client_secret");
  if (it == cfg.end() || !it->is_string()) return false;
  const std::string& v = it->get_ref<const std::string&>();
  return !v.empty() && !secrets::is_protected(v);
}

// The file's text: the record with a plain secret protected.
std::string config_text(const Json& cfg_in) {
  // Works on a copy, so the caller's record keeps its plain secret. A secret that is already
  // protected is left alone, so saving a loaded record does not protect it twice. Bytes that are
  // not valid UTF-8 are replaced in the dump instead of making it throw.
  Json cfg = cfg_in;
  if (has_plain_secret(cfg)) cfg["client_secret"] = secrets::protect(cfg["client_secret"].get<std::string>());
  return cfg.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The caller holds config_mutex. The text is made before anything is touched on disk, so a failure
// to protect the secret leaves the existing file as it was.
void save_locked(const Json& cfg) {
  const std::string text = config_text(cfg);
  const fs::path dir = SHARED_CONFIG_DIR();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("설정 폴더를 만들 수 없습니다: " + storage::to_utf8(dir));
  atomic_file::write_private(SHARED_CONFIG_PATH(), text);
}

// The caller holds config_mutex. The shared file wins as soon as it exists: if it is broken the
// result is an empty record, and the file beside the program is not looked at. That one is read
// only while there is no shared file, and is then copied there.
Json load_locked() {
  const fs::path shared = SHARED_CONFIG_PATH();
  std::error_code ec;
  if (fs::exists(shared, ec)) return parse_file(shared).value_or(Json::object());
  const fs::path legacy = CONFIG_PATH();
  if (fs::exists(legacy, ec)) {
    auto cfg = parse_file(legacy);
    if (!cfg) return Json::object();
    // If the copy cannot be written, the old record counts as absent, so its keys are used only
    // once they are stored in the shared place.
    try {
      save_locked(*cfg);
    } catch (const std::exception&) {
      return Json::object();
    }
    return *cfg;
  }
  return Json::object();
}

// ---- HTTP helpers ---------------------------------------------------------------------------

std::string reason_or_default(long status, const std::string& reason) {
  // HTTP/2 answers carry no reason phrase, so common codes get the standard one. For a code not
  // listed the text shows the number alone.
  if (!reason.empty()) return reason;
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// "토스증권 API 오류 (HTTP 404 Not Found): 계좌를 찾을 수 없습니다."
std::string status_text(const http::Response& r) {
  std::string text = "토스증권 API 오류 (HTTP " + std::to_string(r.status);
  std::string reason = reason_or_default(r.status, r.reason);
  if (!reason.empty()) text += " " + reason;
  text += ")";
  // Two shapes of error body are understood: {"error": {"message": ...}}, and the OAuth form,
  // where "error" is a plain value and the text is in "error_description". A body that is not a
  // JSON object adds nothing. The result is not scrubbed here; read() does that.
  Json body = Json::parse(r.body, nullptr, false);
  if (!body.is_discarded() && body.is_object()) {
    std::string message;
    if (auto it = body.find("error"); it != body.end()) {
      if (it->is_object())
        message = string_member(*it, "message");
      else
        message = string_member(body, "error_description");
    }
    if (!message.empty()) text += ": " + message;
  }
  return text;
}

std::runtime_error transport_error(const http::Error& e) {
  return std::runtime_error("토스증권 서버와 통신하지 못했습니다: " + std::string(e.what()));
}

// Throws only when no answer came. An answer with an error status is returned as usual, so each
// caller has to check the status itself.
http::Response send_get(const std::string& path, const http::Headers& headers, const http::Params& query = {}) {
  http::Options o;
  o.headers = headers;
  o.query = query;
  o.timeout = TIMEOUT_SECONDS;
  try {
    return http::get(API_BASE() + path, o);
  } catch (const http::Error& e) {
    throw transport_error(e);
  }
}

Json parse_body(const http::Response& r) {
  Json body = Json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    throw std::runtime_error("토스증권 API 응답의 형식이 올바르지 않습니다.");
  return body;
}

// A failed read: drops a token the server refused, so the next call asks for a new one.
void forget_refused_token(long status, const std::string& token) {
  if (status != 401) return;
  std::lock_guard lock(state().token_mutex);
  // Compared first, because another thread may have stored a newer token since this one was sent,
  // and that one must stay.
  if (state().token.access_token == token) state().token = {};
}

std::string decimal_text(const Json& v) {
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d)) return std::to_string(static_cast<long long>(d));
    return v.dump();
  }
  if (v.is_string()) return trim(v.get<std::string>());
  return "";
}

// Zero counts as no account, both as a number and as "0", the same rule _get_account_seq() applies
// to the server's list.
bool seq_present(const Json& cfg) {
  auto it = cfg.find("account_seq");
  if (it == cfg.end() || it->is_null()) return false;
  std::string s = decimal_text(*it);
  return !s.empty() && s != "0";
}

// Keeps the token beside the headers, so that after a 401 exactly the token that was sent can be
// dropped and scrubbed.
struct Call {
  std::string token;
  http::Headers headers;
};

Call market_headers() {
  Call c;
  c.token = _get_access_token();
  c.headers = {{"Authorization", "Bearer " + c.token}};
  return c;
}

Call account_headers() {
  Call c;
  c.token = _get_access_token();  // the token first, then the account
  // May send a request of its own when no account is stored yet; that request normally finds the
  // token just obtained in the cache.
  std::string seq = _get_account_seq();
  c.headers = {{"Authorization", "Bearer " + c.token}, {"X-Tossinvest-Account", seq}};
  return c;
}

std::vector<std::string> secrets_in_play() {
  std::vector<std::string> out;
  {
    // The lock ends before _load_config() takes config_mutex, so the two are never held together.
    std::lock_guard lock(state().token_mutex);
    if (!state().token.access_token.empty()) out.push_back(state().token.access_token);
  }
  Json cfg = _load_config();
  out.push_back(string_member(cfg, "client_id"));
  // The secret goes in twice, as it is stored and, below, as it is sent: an error text may contain
  // either.
  out.push_back(string_member(cfg, "client_secret"));
  out.push_back(secret_of(cfg));
  return out;
}

// A failed read's exception: its text with every secret in play scrubbed.
std::runtime_error failure(const std::string& text, const std::vector<std::string>& extra = {}) {
  auto s = secrets_in_play();
  s.insert(s.end(), extra.begin(), extra.end());
  return std::runtime_error(scrub(text, s));
}

// GET a read and give back what `fill` makes of the response's `result` member (null when absent).
template <typename Headers>
Json read(const std::string& path, Headers make_headers, const http::Params& query, Json (*fill)(const Json& result)) {
  // Declared outside the try block, so the handler's path still has the token for scrubbing. It
  // stays empty when building the headers failed.
  std::string token, error;
  try {
    Call c = make_headers();
    token = c.token;
    http::Response resp = send_get(path, c.headers, query);
    if (resp.status < 400) {
      Json body = parse_body(resp);
      // The fill function runs inside the try block too, so its complaint about a wrong format
      // leaves through the same scrubbed exception.
      return fill(body.contains("result") ? body["result"] : Json());
    }
    forget_refused_token(resp.status, token);
    error = status_text(resp);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // After a 401 the cache has already lost this token, so secrets_in_play() would miss it; it is
  // handed over separately.
  throw failure(error, {token});
}

Json fill_members(const Json& result) {
  // A null or absent result gives an empty object, not an error; any other value that is not an
  // object is refused.
  Json data = Json::object();
  if (result.is_null()) return data;
  if (!result.is_object()) throw std::runtime_error("토스증권 API 응답의 형식이 올바르지 않습니다.");
  for (auto it = result.begin(); it != result.end(); ++it) data[it.key()] = it.value();
  return data;
}

Json fill_trading(const Json& result) {
  if (!result.is_null() && !result.is_object())
    throw std::runtime_error("토스증권 API 응답의 형식이 올바르지 않습니다.");
  // The answer has both members whatever the server left out: without "records" the items are an
  // empty array, and without a text "nextUntil" it is "". Records of another type are an error, so
  // a changed format is not mistaken for an empty list.
  Json items = Json::array();
  std::string next;
  if (result.is_object()) {
    if (auto it = result.find("records"); it != result.end() && !it->is_null()) {
      if (!it->is_array()) throw std::runtime_error("토스증권 API 응답의 형식이 올바르지 않습니다.");
      items = *it;
    }
    next = string_member(result, "nextUntil");
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  data["nextUntil"] = next;
  return data;
}

}  // namespace

// ---- locations ------------------------------------------------------------------------------

fs::path CONFIG_PATH() {
  return storage::program_file(kConfigFile);
}
fs::path SHARED_CONFIG_DIR() {
  return storage::shared_config_dir();
}
fs::path SHARED_CONFIG_PATH() {
  return storage::shared_config_path();
}
std::string API_BASE() {
  return sources::base("toss");
}
std::string TOKEN_URL() {
  return API_BASE() + "/oauth2/token";
}

// ---- settings -------------------------------------------------------------------------------

Json _load_config() {
  // Does not throw on a failed load: callers see an empty record, which reads as "not configured".
  // _save_config() does let its errors out.
  std::lock_guard lock(state().config_mutex);
  try {
    return load_locked();
  } catch (const std::exception&) {
    return Json::object();
  }
}

void _save_config(const Json& cfg) {
  std::lock_guard lock(state().config_mutex);
  save_locked(cfg);
}

std::string _protected_config_text(std::string_view bytes) {
  Json cfg = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // Text that is not a JSON object, or has no plain secret, comes back byte for byte; only a
  // record that needs protecting is written anew.
  if (cfg.is_discarded() || !cfg.is_object() || !has_plain_secret(cfg)) return std::string(bytes);
  return config_text(cfg);
}

bool secret_unreadable() {
  try {
    Json cfg = _load_config();
    const std::string stored = string_member(cfg, "client_secret");
    // True only for a secret that is in protected form and cannot be opened here. A missing or
    // plain secret gives false.
    return secrets::is_protected(stored) && !secrets::unprotect(stored);
  } catch (const std::exception&) {
    return false;
  }
}

bool is_configured() {
  try {
    Json cfg = _load_config();
    // A protected secret that cannot be opened counts as missing, so this can be false although
    // the file holds both members.
    return !trim(string_member(cfg, "client_id")).empty() && !secret_of(cfg).empty();
  } catch (const std::exception&) {
    return false;
  }
}

void setup_credentials(const std::string& client_id, const std::string& client_secret) {
  {
    // Held from load to save, so no other writer in this process can slip in between and have its
    // change overwritten.
    std::lock_guard lock(state().config_mutex);
    Json cfg = load_locked();
    cfg["client_id"] = trim(client_id);
    cfg["client_secret"] = trim(client_secret);
    // The stored account belongs to the old keys; left in place, _get_account_seq() would return
    // it for the new ones.
    cfg.erase("account_seq");
    cfg.erase("account_no");
    save_locked(cfg);
  }
  // A token request in flight for the old keys will not be stored (see the generation).
  std::lock_guard lock(state().token_mutex);
  // Comes after the save on purpose. If the generation rose first, a thread could note the new
  // number, still read the old keys from the file and cache their token as current. Clearing the
  // text is enough, as an empty token is never used.
  state().token.access_token.clear();
  ++state().generation;
}

// ---- token and account ----------------------------------------------------------------------

std::string _get_access_token() {
  // Taken before the request, so the lifetime counts from a moment before the server issued the
  // token and the cache errs towards expiring early.
  const double now = now_seconds();
  std::uint64_t generation = 0;
  // Notes the generation under the same lock as the look at the cache, and before the keys are
  // read from the settings. The check before storing relies on that order.
  auto cached = [&]() -> std::optional<std::string> {
    std::lock_guard lock(state().token_mutex);
    const TokenCache& cache = state().token;
    generation = state().generation;
    if (!cache.access_token.empty() && now < cache.expires_at - kTokenMarginSeconds) return cache.access_token;
    return std::nullopt;
  };
  // The usual path: a valid token is returned without waiting for a refresh that another thread is
  // running.
  if (auto token = cached()) return *token;
  std::lock_guard refresh(state().refresh_mutex);
  if (auto token = cached()) return *token;  // another thread got one meanwhile

  Json cfg = _load_config();
  const std::string id = string_member(cfg, "client_id");
  const std::string secret = secret_of(cfg);
  if (trim(id).empty() || secret.empty()) throw std::runtime_error(kNotConfigured);

  http::Options o;
  o.timeout = TIMEOUT_SECONDS;
  o.credentials = true;  // the body holds the secret: never re-posted to another origin
  http::Response resp;
  try {
    resp = http::post_form(TOKEN_URL(),
                           {{"grant_type", "client_credentials"}, {"client_id", id}, {"client_secret", secret}}, o);
  } catch (const http::Error& e) {
    throw transport_error(e);
  }
  if (resp.status != 200) {
    // The whole body is the fallback text; a JSON answer with "error_description" replaces it. The
    // keys just sent are passed to scrub() directly, since the settings may have changed during
    // the request.
    std::string detail = resp.body;
    Json body = Json::parse(resp.body, nullptr, false);
    if (!body.is_discarded() && body.is_object()) {
      if (auto it = body.find("error_description"); it != body.end())
        detail = it->is_string() ? it->get<std::string>() : it->dump();
    }
    throw std::runtime_error(scrub("토스증권 인증 실패: " + detail, {id, secret}));
  }
  Json body = Json::parse(resp.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("access_token") || !body["access_token"].is_string() ||
      body["access_token"].get<std::string>().empty())
    throw std::runtime_error("토스증권 인증 응답의 형식이 올바르지 않습니다.");

  double lifetime = kDefaultTokenLifetime;
  if (auto it = body.find("expires_in"); it != body.end() && !it->is_null()) {
    if (it->is_number()) {
      lifetime = it->get<double>();
    } else if (it->is_string()) {
      const std::string& s = it->get_ref<const std::string&>();
      char* end = nullptr;
      // The whole string has to be a number: "3600" is accepted, while "3600s" stops at the "s"
      // and is refused. An empty string needs its own test, because there the end pointer equals
      // the end of the text.
      lifetime = std::strtod(s.c_str(), &end);
      if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(lifetime))
        throw std::runtime_error("토스증권 인증 응답의 형식이 올바르지 않습니다.");
    } else {
      throw std::runtime_error("토스증권 인증 응답의 형식이 올바르지 않습니다.");
    }
  }
  const std::string token = body["access_token"].get<std::string>();
  {
    std::lock_guard lock(state().token_mutex);
    // If the keys changed during the request, say from generation 3 to 4, the token is not cached.
    // This caller still gets it, and the next call asks with the new keys.
    if (state().generation == generation) state().token = TokenCache{token, now + lifetime};
  }
  return token;
}

std::string _get_account_seq() {
  Json cfg = _load_config();
  // A stored account is used without asking the server; setup_credentials() erases it when keys
  // are entered.
  if (seq_present(cfg)) return decimal_text(cfg["account_seq"]);

  const std::string token = _get_access_token();
  http::Response resp = send_get("/api/v1/accounts", {{"Authorization", "Bearer " + token}});
  if (resp.status >= 400) {
    forget_refused_token(resp.status, token);
    throw std::runtime_error(status_text(resp));
  }
  Json body = parse_body(resp);
  Json accounts = body.contains("result") && !body["result"].is_null() ? body["result"] : Json::array();
  if (!accounts.is_array()) throw std::runtime_error("토스증권 API 응답의 형식이 올바르지 않습니다.");
  for (const auto& a : accounts) {
    // The first account of this type decides. If its number is missing or zero the call fails
    // instead of trying a later one.
    if (!a.is_object() || string_member(a, "accountType") != "BROKERAGE") continue;
    Json seq = a.contains("accountSeq") ? a["accountSeq"] : Json();
    std::string text = decimal_text(seq);
    if (text.empty() || text == "0") throw std::runtime_error("토스증권 계좌 목록의 형식이 올바르지 않습니다.");
    {
      std::lock_guard lock(state().config_mutex);
      // Read again under the lock: keys stored meanwhile must not get the old keys' account.
      Json now_cfg = load_locked();
      if (string_member(now_cfg, "client_id") == string_member(cfg, "client_id")) {
        // Stored in the type the server sent, number or text; decimal_text() gives the same text
        // when it is read back. When the client id has changed meanwhile nothing is stored, but
        // this call still returns what it found.
        now_cfg["account_seq"] = seq;
        now_cfg["account_no"] = a.contains("accountNo") ? a["accountNo"] : Json();
        save_locked(now_cfg);
      }
    }
    return text;
  }
  throw std::runtime_error(kNoBrokerageAccount);
}

// ---- reads ----------------------------------------------------------------------------------

Json fetch_holdings() {
  return read("/api/v1/holdings", account_headers, {}, fill_members);
}

Json fetch_buying_power(const std::string& currency) {
  return read("/api/v1/buying-power", account_headers, {{"currency", currency}}, fill_members);
}

Json fetch_investor_trading(const std::string& code, int count, const std::string& until) {
  // At most 100 rows are asked for: 250 becomes 100, and 30 stays 30. An empty `until` is left out
  // of the query altogether.
  http::Params query{{"count", std::to_string(std::min(count, 100))}};
  if (!until.empty()) query.emplace_back("until", until);
  // The code becomes a path segment: escaped, so no input can reach another path.
  return read("/api/v1/stocks/" + http::escape(code) + "/investor-trading", market_headers, query, fill_trading);
}

namespace detail {

// An empty function brings the system clock back.
void set_clock(std::function<double()> clock) {
  std::lock_guard lock(state().token_mutex);
  state().clock = std::move(clock);
}

std::function<double()> clock() {
  std::lock_guard lock(state().token_mutex);
  return state().clock;
}

void reset_token_cache() {
  std::lock_guard lock(state().token_mutex);
  state().token = {};
  // Also keeps a request that is already on its way from filling the cache again after the reset.
  ++state().generation;
}

}  // namespace detail

}  // namespace toss
