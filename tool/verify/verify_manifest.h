// Checking a signed build manifest against the signer's public keys.
//
// The manifest is read for checking (manifest_for_check.h: its fields, and its
// extras as the sorted compact text that was hashed), then, in this order
// (the first failure ends the check):
//
//   1. classical_algorithm is "Ed25519" and pqc_algorithm "ML-DSA-65";
//   2. manifest_hash equals "sha256:" + hex SHA-256(X), X the extras' text
//      when an "extras" member is present (null included), else the
//      binary_hash text;
//   3. the signed payload P is laid out from the fields as they stand, around
//      X in X's own block;
//   4. signature.classical is an Ed25519 signature of P;
//   5. signature.pqc is an ML-DSA-65 signature of P || Ed25519 signature.
//
// Key id, binary and tree are optional further checks, made by the caller once
// the signatures hold (see check_key_id, check_binary and verify_tree.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/manifest/build_manifest.h"
#include "core/error.h"
#include "core/manifest/manifest_payload.h"
#include "tool/verify/manifest_for_check.h"
#include "tool/verify/verify_keys.h"

namespace novat {

// A manifest whose hash and signatures held: its fields, and the signed
// payload P, in which its extras' text stands (payload.extras()).
struct VerifiedManifest {
  BuildManifest fields;  // fields.extras stays empty
  SignerPayload payload;
};

// Checks a manifest read for checking by steps 1 to 5 above; its extras' text
// moves into the payload. Failures (one message each unless said):
//   "classical_algorithm is {text}, expected \"Ed25519\"" (likewise pqc)
//   "manifest_hash mismatch: manifest has {}, recomputed {}"
//   "signature.classical is not valid Base64" over the decoder's fault
//   "signature.classical must decode to 64 bytes, got {n}" (pqc: 3309)
//   "Ed25519 signature does not verify"
//   "ML-DSA-65 signature does not verify"
[[nodiscard]] Result<VerifiedManifest> verify_manifest(ManifestForCheck manifest, const PublicKeys& keys);

// Compares the key id an object names with the one asked for. Failure:
// "key id mismatch: {what} names {found}, expected {expected}", both quoted.
[[nodiscard]] Status check_key_id(std::string_view what, std::string_view found, std::string_view expected);

// Hashes the file at `binary_path` and compares with `binary_hash`.
// Failures: "read binary at {path}" over the operating system's error;
// "binary hash mismatch: manifest has {}, {path} hashes to {}".
[[nodiscard]] Status check_binary(std::string_view binary_hash, const std::string& binary_path);

}  // namespace novat
