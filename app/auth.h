#pragma once
// The local password: one line "salt:hash" in AUTH_PATH. The salt is 32 lower-case hex
// characters (16 random bytes, new at every save); the hash is the lower-case hex SHA-256 of
// the salt text immediately followed by the password's UTF-8 bytes. The password itself is
// never stored.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// Login attempts per start of the program; the fifth wrong password ends it.
inline constexpr int MAX_ATTEMPTS = 5;
// Shortest new password, in characters (spaces count; nothing is trimmed).
inline constexpr std::size_t MIN_PASSWORD_CHARS = 4;

// Hex SHA-256 of salt + password.
std::string _hash_password(std::string_view password, std::string_view salt);

// Draws a new salt and replaces the password file atomically (folders created).
// Throws std::runtime_error with a Korean text when the file cannot be written.
void _save_password(std::string_view password, const std::filesystem::path& auth_path);
void _save_password(std::string_view password);  // at storage::auth_path()

// False when the file is missing, unreadable or has no ':'; otherwise compares the hash of
// the entered password with the stored one (white space around the line and a byte-order mark
// in front are ignored).
bool _verify_password(std::string_view password, const std::filesystem::path& auth_path);
bool _verify_password(std::string_view password);  // at storage::auth_path()

// Missing: no file. Usable: a "salt:hash" line with a 64-digit lower-case hex hash.
// Damaged: any other content (empty, garbage, cut short) or a file that cannot be read; no
// password could ever verify against it.
enum class PasswordFile { Missing, Usable, Damaged };
PasswordFile _password_file_state(const std::filesystem::path& auth_path);

// Moves a damaged password file aside to "<name>.damaged" (".damaged-2", ... when taken), so
// that a new password can be set while the old bytes are kept. Returns the new path, or an
// empty path when the file could not be moved.
std::filesystem::path _keep_damaged_password_file(const std::filesystem::path& auth_path);

}  // namespace app
