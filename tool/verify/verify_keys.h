// The public half of a signer's hybrid key pair as `verify` receives it: either
// the two raw key files that generate-keys writes, or the JSON document that
// `pubkey` prints.
//
//   file            size  content
//   "ed25519.pub"     32  encoded Ed25519 point A (RFC 8032)
//   "mldsa65.pub"   1952  pkEncode of the ML-DSA-65 public key (FIPS 204)
//
// The pubkey document carries the same bytes in standard Base64 beside their
// fingerprint (SHA-256 of Ed25519 key || ML-DSA-65 key, 64 lower-case hex
// digits); the fingerprint must match the two keys it sits beside.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/ed25519.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/error.h"

namespace novat {

struct PublicKeys {
  ed25519::PublicKey ed25519{};
  mldsa65::PublicKey mldsa65{};
  std::string fingerprint;  // 64 lower-case hex digits, computed from the two keys
};

// The fingerprint of `ed25519` || `mldsa65` (see the top of this file).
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

// A pubkey document as read, before its fingerprint is checked.
struct PubkeyDocument {
  PublicKeys keys;                 // the two keys and the fingerprint they give
  std::string fingerprint_sha256;  // the fingerprint the document states
};

// Reads a pubkey document from its text. It must pass
// json::check_signed_document() first (no member name twice anywhere, no
// integer beyond the 64-bit range). Members are matched by name; those
// not named here are ignored. Required: "ed25519_pubkey_b64",
// "ml_dsa_65_pubkey_b64", "fingerprint_sha256"; "algorithms", when present,
// must name "Ed25519" and "ML-DSA-65". Failures:
//   the JSON reader's fault with its position (missing member, wrong type);
//   "ed25519_pubkey_b64 is not valid Base64" over the decoder's fault;
//   "ed25519_pubkey_b64 must decode to 32 bytes, got {n}" (likewise for
//       ml_dsa_65_pubkey_b64 with 1952);
//   "Ed25519 public key is a point of small order";
//   "Ed25519 public key is not a valid curve point";
//   "algorithms.classical is {text}, expected \"Ed25519\"" (likewise pqc).
// The stated fingerprint is not compared here.
[[nodiscard]] Result<PubkeyDocument> parse_pubkey_document(std::string_view text);

// Reads the pubkey document at `path` and checks its fingerprint. Failures:
//   "read pubkey document at {path}" over the operating system's error;
//   "parse pubkey document at {path}" over a fault of parse_pubkey_document();
//   "pubkey document fingerprint does not match its keys: document has {},
//       keys give {}".
[[nodiscard]] Result<PublicKeys> read_pubkey_document(const std::string& path);

// Checks a bound hybrid signature given as the two Base64 texts of a signed
// object: `ed25519_b64` over `message` and `mldsa65_b64` over `message`
// followed by the 64 Ed25519 signature bytes. `ed25519_name` and
// `mldsa65_name` name the two fields in messages. Failures:
//   "{name} is not valid Base64" over the decoder's fault
//   "{name} must decode to {64 | 3309} bytes, got {n}"
//   "Ed25519 signature does not verify"
//   "ML-DSA-65 signature does not verify"
// (a signature that does not even decode fails the same way, with the
// decoder's complaint as the cause).
[[nodiscard]] Status check_hybrid_signature(const PublicKeys& keys, std::string_view message,
                                            std::string_view ed25519_name, std::string_view ed25519_b64,
                                            std::string_view mldsa65_name, std::string_view mldsa65_b64);

}  // namespace novat
