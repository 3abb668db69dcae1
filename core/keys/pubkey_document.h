// The pubkey document: the public half of a signer's hybrid key pair as JSON,
// printed by `pubkey` and read back by `verify`. Pretty JSON, members sorted,
// no final line break:
//
//   {
//     "algorithms": {"classical": "Ed25519", "pqc": "ML-DSA-65"},
//     "delegation_scope": "infra:attest",
//     "ed25519_pubkey_b64": <Base64 of the 32-byte Ed25519 key, 44 characters>,
//     "fingerprint_sha256": <64 lower-case hex digits>,
//     "identity_type": "node",
//     "key_id": <the signer's key id>,
//     "ml_dsa_65_pubkey_b64": <Base64 of the 1952-byte ML-DSA-65 key, 2604 characters>
//   }
//
// (the "algorithms" object is laid out over several lines like the rest). The
// fingerprint is SHA-256 of Ed25519 key || ML-DSA-65 key and must match the
// two keys it sits beside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/keys/public_keys.h"

namespace novat {

// The document for `keys` and `key_id`, laid out as above.
[[nodiscard]] std::string write_pubkey_document(const PublicKeys& keys, std::string_view key_id);

// A pubkey document as read, before its fingerprint is checked.
struct PubkeyDocument {
  PublicKeys keys;                 // the two keys and the fingerprint they give
  std::string fingerprint_sha256;  // the fingerprint the document states
  std::optional<std::string> key_id;  // the signer's key id, when the document names one
};

// Reads a pubkey document from its text. It must pass
// json::check_signed_document() first (no member name twice anywhere, no
// integer beyond the 64-bit range). Members are matched by name; those
// not named here are ignored. Required: "ed25519_pubkey_b64",
// "ml_dsa_65_pubkey_b64", "fingerprint_sha256"; "key_id", when present, must
// be a string; "algorithms", when present, must name "Ed25519" and
// "ML-DSA-65". Failures:
//   the JSON reader's fault with its position (missing member, wrong type);
//   "ed25519_pubkey_b64 is not valid Base64" over the decoder's fault;
//   "ed25519_pubkey_b64 must decode to 32 bytes, got {n}" (likewise for
//       ml_dsa_65_pubkey_b64 with 1952);
//   "Ed25519 public key is a point of small order";
//   "Ed25519 public key is not a valid curve point";
//   "algorithms.classical is {text}, expected \"Ed25519\"" (likewise pqc).
// The stated fingerprint is not compared here.
[[nodiscard]] Result<PubkeyDocument> parse_pubkey_document(std::string_view text);

// Whether the fingerprint a read document states is the one its keys give.
// Failure: "pubkey document fingerprint does not match its keys: document has
// {}, keys give {}".
[[nodiscard]] Status check_pubkey_fingerprint(const PubkeyDocument& document);

// Reads the pubkey document at `path` and checks its fingerprint. Failures:
//   "read pubkey document at {path}" over the operating system's error;
//   "parse pubkey document at {path}" over a fault of parse_pubkey_document();
//   "pubkey document fingerprint does not match its keys: document has {},
//       keys give {}".
[[nodiscard]] Result<PublicKeys> read_pubkey_document(const std::string& path);

}  // namespace novat
