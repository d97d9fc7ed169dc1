/*
 * Reads minisign public keys and signature files and verifies prehashed Ed25519 signatures with
 * libsodium. Both kinds of file are split into newline-terminated lines by lines_of, and their
 * base64 is decoded strictly by decode_base64. read_signature holds the form checks that
 * check_minisign_signature and verify_minisign_digest share. PackageDigest computes the
 * BLAKE2b-512 digest in pieces, so a package can be hashed as it downloads and verified
 * afterwards. ready() initialises libsodium once, and the code paths call it before their first
 * libsodium use.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::platform::updater {

namespace {

// The prefixes of a file's first and third lines. The untrusted comment's text is never checked,
// while the trusted comment's text is covered by the global signature.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

Error bad_signature(std::string_view why) {
  return error("The update package's signature is not valid: " + std::string(why));
}

// Splits a file into lines that each end in "\n"; none when the last line lacks one or a line
// holds a carriage return.
std::optional<std::vector<std::string_view>> lines_of(std::string_view file) {
  // An empty file gives an empty list, not none, because the loop never runs. For example,
  // "a\nb\n" gives {"a", "b"}, and "a\nb" gives none.
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    auto end = file.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = file.substr(0, end);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    lines.push_back(line);
    file.remove_prefix(end + 1);
  }
  return lines;
}

// sodium_init runs once, through the function-local static. Its result is remembered, so a failure
// is reported on every later call too.
bool ready() {
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (!ready()) return error("libsodium could not be initialised");
  // Each 4 characters decode to at most 3 bytes, and the +3 is slack. For example, "AAAA" gets 6
  // bytes of room and yields length 3.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Refuses empty text and lengths that are not a multiple of 4, so padding is required. It also
  // refuses text where sodium stopped before the end. No ignore set is passed, so whitespace fails
  // too.
  if (text.empty() || text.size() % 4 != 0 ||
      sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return error("not valid base64");
  }
  bytes.resize(length);
  return bytes;
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view file) {
  auto lines = lines_of(file);
  // Exactly two lines are accepted: the untrusted comment and the key line.
  if (!lines || lines->size() != 2 || !(*lines)[0].starts_with(kUntrusted)) {
    return error("the update key is not a minisign public key");
  }
  auto decoded = decode_base64((*lines)[1]);
  // 42 bytes = "Ed" (2) + key id (8) + Ed25519 key (32). The id and the key are copied from
  // offsets 2 and 10.
  if (!decoded || decoded->size() != 42 || (*decoded)[0] != 'E' || (*decoded)[1] != 'd') {
    return error("the update key is not a minisign Ed25519 public key");
  }
  MinisignPublicKey key;
  std::copy_n(decoded->begin() + 2, 8, key.key_id.begin());
  std::copy_n(decoded->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignPublicKey> read_public_key_setting(std::string_view base64) {
  // An empty setting means the build carries no key, and it is refused before any decoding.
  // Otherwise the setting is the base64 of the whole key file, newlines included, so it is decoded
  // and then parsed as a file.
  if (base64.empty()) return error("This build has no update key, so it cannot install updates");
  auto file = decode_base64(base64);
  if (!file) return error("the update key is not valid base64");
  return read_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

// The state lives in state_'s bytes. The static_asserts stop the build if libsodium's state needs
// more than 384 bytes or more than 64-byte alignment. The digest is keyless and 64 bytes long,
// matching what finish writes.
PackageDigest::PackageDigest() {
  static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
  static_assert(alignof(crypto_generichash_state) <= 64);
  (void)ready();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void PackageDigest::add(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            piece.data(), piece.size());
}

// Fills all 64 bytes, the crypto_generichash_BYTES_MAX length the constructor chose.
std::array<std::uint8_t, 64> PackageDigest::finish() {
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                           digest.data(), digest.size());
  return digest;
}

namespace {

// The decoded second and fourth lines, and the trusted comment's text after its prefix. That text
// is a view into the caller's signature_file, which must outlive these parts.
struct SignatureParts {
  std::vector<std::uint8_t> signature;  // "ED", key id, Ed25519 signature
  std::vector<std::uint8_t> global;
  std::string_view trusted_comment;
};

Result<SignatureParts> read_signature(const MinisignPublicKey& key,
                                      std::string_view signature_file) {
  if (!ready()) return error("libsodium could not be initialised");
  auto lines = lines_of(signature_file);
  // The file must have exactly four lines: untrusted comment, signature, trusted comment, global
  // signature.
  if (!lines || lines->size() != 4) return bad_signature("not a minisign signature file");
  if (!(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted)) {
    return bad_signature("its comment lines are malformed");
  }
  auto signature = decode_base64((*lines)[1]);
  // 74 bytes = algorithm (2) + key id (8) + Ed25519 signature (64).
  if (!signature || signature->size() != 2 + 8 + 64) {
    return bad_signature("its signature line is malformed");
  }
  // Any algorithm bytes other than "ED" are refused, so only signatures over the BLAKE2b-512
  // digest are accepted.
  if ((*signature)[0] != 'E' || (*signature)[1] != 'D') {
    return bad_signature("only prehashed (ED) signatures are accepted");
  }
  // The key id must equal the key's before anything is verified, so a signature by another key
  // fails here with its own message.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return bad_signature("it was made with another key");
  }
  auto global = decode_base64((*lines)[3]);
  if (!global || global->size() != 64) return bad_signature("its global signature is malformed");
  return SignatureParts{std::move(*signature), std::move(*global),
                        (*lines)[2].substr(kTrusted.size())};
}

}  // namespace

// Runs only the form and key-id checks, so a malformed signature or one by a wrong key fails
// before any package is downloaded.
Status check_minisign_signature(const MinisignPublicKey& key, std::string_view signature_file) {
  auto parts = read_signature(key, signature_file);
  if (!parts) return Error{parts.error()};
  return {};
}

Status verify_minisign_digest(const MinisignPublicKey& key, std::string_view signature_file,
                              const std::array<std::uint8_t, 64>& digest) {
  auto parts = read_signature(key, signature_file);
  if (!parts) return Error{parts.error()};
  // Offset 10 skips the algorithm and key id and points at the 64-byte signature. It is verified
  // over the 64-byte digest, not over the data.
  const std::uint8_t* raw_signature = parts->signature.data() + 10;
  if (crypto_sign_verify_detached(raw_signature, digest.data(), digest.size(), key.key.data()) !=
      0) {
    return bad_signature("the package does not match it");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment's text. A
  // changed trusted comment therefore fails even when the package signature holds.
  std::vector<std::uint8_t> signed_comment(raw_signature, raw_signature + 64);
  signed_comment.insert(signed_comment.end(), parts->trusted_comment.begin(),
                        parts->trusted_comment.end());
  if (crypto_sign_verify_detached(parts->global.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return bad_signature("its trusted comment does not match it");
  }
  return {};
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                       std::span<const std::uint8_t> data) {
  // The buffer is hashed in one piece. The result equals the streamed digest of the same bytes, so
  // both paths verify alike.
  PackageDigest digest;
  digest.add(data);
  return verify_minisign_digest(key, signature_file, digest.finish());
}

}  // namespace quillpost::platform::updater
