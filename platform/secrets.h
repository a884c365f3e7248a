#pragma once
// Per-user protection of small secrets (an API secret in a settings file).
//
// Windows: DPAPI bound to the current user, stored as "dpapi:" + base64.
// Linux:   AES-256-GCM with a random per-user key in $XDG_CONFIG_HOME/라온마루/secret.key
//          (or ~/.config/라온마루/secret.key; created atomically with mode 0600), stored as
//          "aesgcm:v1:" + base64(nonce ‖ ciphertext ‖ tag).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace secrets {

// True when the text carries one of the protected-value marks above.
bool is_protected(std::string_view stored);

// The protected form of a text. Creates the per-user key on first use.
// Throws std::runtime_error with a Korean text when the key cannot be made or read.
std::string protect(std::string_view text);

// The text inside a protected value. A text without a protection mark is a plain value
// written by an older version and comes back unchanged. A protected value that cannot be
// unprotected (another user's or machine's key, a missing key, damaged text, a mark of the
// other platform) gives nullopt: no secret. Never throws.
std::optional<std::string> unprotect(std::string_view stored);

#ifndef _WIN32
// Where the Linux key lives (for tests and diagnostics; the key itself is never shown).
std::filesystem::path key_file_path();
#endif

}  // namespace secrets
