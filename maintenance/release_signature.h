#pragma once
// Authenticity of a release archive: the maker signs (Ed25519) a short text that binds the
// release's version to the archive's SHA-256, so that a signature cannot be replayed under
// another version's offer. The signature file "<archive>.sig" (see scripts/sign-release):
//
//   raon-stock-update
//   version=2.0.5
//   sha256=<64 hex digits of the archive's SHA-256>
//   signature=<128 hex digits: the Ed25519 signature of the three lines above, each with its LF>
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

// The text the maker signs for `version` of an archive with the SHA-256 `sha256_hex`.
std::string release_message(const std::string& version, const std::string& sha256_hex);

// The version the maker signed when `signature_file` is a valid signature file of `archive` by
// `public_key_hex`. Throws std::runtime_error with a Korean reason that says the archive is not
// the maker's unaltered file (or that this cannot be told).
std::string check_release_signature(const std::filesystem::path& archive,
                                    const std::optional<std::string>& signature_file,
                                    const std::string& public_key_hex);

// A new key pair: the private key as PEM (PKCS #8) and the public key as 64 hex digits.
// For the demo's sample market and for tests; the maker's own key lives outside the program.
struct SigningKey {
  std::string private_pem;
  std::string public_hex;
};
SigningKey generate_signing_key();

// The signature file of `archive` as release `version`. Throws std::runtime_error (Korean) when
// the key or the file cannot be used, or the version is not a one-line text.
std::string sign_release(const std::filesystem::path& archive, const std::string& version,
                         const std::string& private_pem);

}  // namespace maintenance
