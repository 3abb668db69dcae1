// The public half of a signer's hybrid key pair, and reading it from the two
// raw key files that generate-keys writes:
//
//   file            size  content
//   "ed25519.pub"     32  encoded Ed25519 point A (RFC 8032)
//   "mldsa65.pub"   1952  pkEncode of the ML-DSA-65 public key (FIPS 204)
//
// The same keys in standard Base64 beside their fingerprint form the pubkey
// document (pubkey_document.h).
#pragma once

#include <string>

#include "core/crypto/ed25519.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/error.h"

namespace novat {

// The two public keys of a signer with the fingerprint they give.
struct PublicKeys {
  ed25519::PublicKey ed25519{};
  mldsa65::PublicKey mldsa65{};
  std::string fingerprint;  // 64 lower-case hex digits, computed from the two keys
};

// The keys with their fingerprint: SHA-256 of `ed25519` || `mldsa65`.
[[nodiscard]] PublicKeys make_public_keys(const ed25519::PublicKey& ed25519, const mldsa65::PublicKey& mldsa65);

// Reads the two raw key files. Failures:
//   "read key at {path}" over the operating system's error;
//   "key files look swapped: {ed} holds 1952 bytes and {ml} holds 32"
//   "Ed25519 public key at {path} must be 32 bytes, got {n}"
//   "ML-DSA-65 public key at {path} must be 1952 bytes, got {n}"
//   "Ed25519 public key at {path} is a point of small order" (see
//       ed25519::public_key_has_small_order: no signature under it means
//       anything)
//   "Ed25519 public key at {path} is not a valid curve point"
// Paths are shown as given, ill-formed UTF-8 as U+FFFD.
[[nodiscard]] Result<PublicKeys> read_public_key_files(const std::string& ed25519_path,
                                                       const std::string& mldsa65_path);

}  // namespace novat
