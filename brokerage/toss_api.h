#pragma once
// Read-only client of the Toss Securities (토스증권) Open API: the user's own API keys in a small
// JSON settings file, client-credentials tokens cached in memory, the brokerage account found
// once and remembered, and three reads. Nothing here places, changes or cancels an order.
//
// Settings file 토스api_설정.json (UTF-8, no BOM, 2-space indent, non-ASCII unescaped):
//   client_id      string, trimmed
//   client_secret  string, trimmed, always written protected (platform/secrets); a plain value
//                  from an older version is accepted and written protected at the next save
//   account_seq    number, the brokerage account's sequence number as the API returns it
//   account_no     string or null, kept beside it
// Members this client does not know survive every rewrite.
//
// Thread safety: every function may be called from any thread. One mutex guards the token
// cache, another the read-change-write of the settings file.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace toss {

// Legacy settings location in the program folder; only read to move it once.
std::filesystem::path CONFIG_PATH();
// The per-user folder and the settings file in use.
std::filesystem::path SHARED_CONFIG_DIR();
std::filesystem::path SHARED_CONFIG_PATH();
// Base address of the Open API (the service "toss" of platform/sources) and its token address.
// Seconds every call of this client waits without data.
inline constexpr double TIMEOUT_SECONDS = 10.0;
std::string API_BASE();
std::string TOKEN_URL();

// The reads give back the answer's data and throw std::runtime_error with a Korean text (never a
// key, secret or token) when they cannot. The data:
//   fetch_holdings, fetch_buying_power: every member of the response's `result` object;
//   fetch_investor_trading: "items" (the day records, newest first; [] when absent) and
//                           "nextUntil" (the cursor of the next older page; "" when absent).
// Amounts arrive as the API gives them: JSON numbers or decimal strings.

// True when the settings hold a non-empty client id and a usable non-empty secret. Never throws.
bool is_configured();

// True when the settings hold a protected secret that this user on this machine cannot read
// (settings restored from another PC or account): the keys must be entered again. Never throws.
bool secret_unreadable();

// Stores both trimmed, forgets the account and the cached token. Throws std::runtime_error with
// a Korean text when the settings file cannot be written.
void setup_credentials(const std::string& client_id, const std::string& client_secret);

nlohmann::ordered_json fetch_holdings();
// currency: "KRW" or "USD".
nlohmann::ordered_json fetch_buying_power(const std::string& currency = "KRW");
// One page of at most min(count, 100) trading days ending at `until` ("YYYY-MM-DD"; empty for
// the newest page).
nlohmann::ordered_json fetch_investor_trading(const std::string& code, int count = 10, const std::string& until = "");

// Internal steps, exposed for the tests and the health check.

// The settings as stored (client_secret still in its stored form). Never throws: a damaged or
// unreadable file gives an empty object. Moves a legacy file on first use.
nlohmann::ordered_json _load_config();
// Writes the whole record, protecting a plain client_secret. Throws on a write failure.
void _save_config(const nlohmann::ordered_json& cfg);
// A settings file's text as it is to be stored: a plain client_secret protected (the record then
// written in the file's format); any other text comes back unchanged. Throws when the secret
// cannot be protected.
std::string _protected_config_text(std::string_view bytes);
// A valid access token, cached until 60 s before its expiry. Throws std::runtime_error (Korean).
std::string _get_access_token();
// The brokerage account's sequence number as decimal text, discovered once. Throws (Korean).
std::string _get_account_seq();

namespace detail {
// Seconds since the epoch used by the token cache; tests inject a clock (nullptr restores the
// system clock).
void set_clock(std::function<double()> clock);
std::function<double()> clock();
// Forgets the cached token.
void reset_token_cache();
}  // namespace detail

}  // namespace toss
