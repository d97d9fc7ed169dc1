#pragma once
// Verification of minisign signatures with libsodium: prehashed Ed25519 ("ED") only.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

/// Reads a minisign public-key file: an "untrusted comment: " line and the base64 key line
/// ("Ed", key id, Ed25519 key), each ending in a line feed.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view file);

/// Reads the updater setting's form of a public key: the base64 of the public-key file.
Result<MinisignPublicKey> read_public_key_setting(std::string_view base64);

/// The BLAKE2b-512 digest that a prehashed minisign signature signs, computed over data that
/// arrives in pieces.
class PackageDigest {
 public:
  PackageDigest();
  void add(std::span<const std::uint8_t> piece);
  /// The digest of everything added. Call once.
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

/// Checks a minisign signature file's form and key id before any data is read; the same checks
/// verify_minisign_digest makes first.
Status check_minisign_signature(const MinisignPublicKey& key, std::string_view signature_file);

/// Verifies the BLAKE2b-512 digest of the data against a minisign signature file, as
/// verify_minisign does.
Status verify_minisign_digest(const MinisignPublicKey& key, std::string_view signature_file,
                              const std::array<std::uint8_t, 64>& digest);

/// Verifies `data` against a minisign signature file (the four lines minisign writes): the
/// algorithm must be the prehashed "ED" (BLAKE2b-512), the key id must be the key's, and both the
/// signature and the global signature over it and the trusted comment must hold.
Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                       std::span<const std::uint8_t> data);

/// Decodes standard base64 (with padding) strictly: none when anything is off.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace quillpost::platform::updater
