#pragma once
// Authenticity of a release archive: a detached Ed25519 signature over the archive's bytes
// (the file "<archive>.sig", 64 raw bytes, as `openssl pkeyutl -sign -rawin` writes it; see
// scripts/sign-release), checked against the maker's public key.
//
// The public key is a setting of the build (CMake RAON_UPDATE_PUBKEY, 64 hex digits). The demo
// replaces it with the key its sample market signs with.
#include <filesystem>
#include <optional>
#include <string>

namespace maintenance {

// The public key archives are checked against (hex; empty when the build has none).
std::string update_public_key();
void set_update_public_key(std::string hex);

// Why `archive` is not the maker's unaltered file (a Korean reason that says it is not
// authentic), or nothing when `signature` is a valid signature of it by `public_key_hex`.
std::optional<std::string> check_release_signature(const std::filesystem::path& archive,
                                                   const std::optional<std::string>& signature,
                                                   const std::string& public_key_hex);

// A new key pair: the private key as PEM (PKCS #8) and the public key as 64 hex digits.
// For the demo's sample market and for tests; the maker's own key lives outside the program.
struct SigningKey {
  std::string private_pem;
  std::string public_hex;
};
SigningKey generate_signing_key();

// The 64-byte signature of the file's bytes. Throws std::runtime_error (Korean) when the key
// or the file cannot be used.
std::string sign_file(const std::filesystem::path& file, const std::string& private_pem);

}  // namespace maintenance
