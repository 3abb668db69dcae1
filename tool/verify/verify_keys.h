// The public half of a signer's hybrid key pair as `verify` receives it: either
// the two raw key files that generate-keys writes, or the JSON document that
// `pubkey` prints.
//
//   file            size  content
//   "ed25519.pub"     32  encoded Ed25519 point A (RFC 8032)
//   "mldsa65.pub"   1952  pkEncode of the ML-DSA-65 public key (FIPS 204)
//
// The pubkey document, with the same bytes in standard Base64 beside their
// fingerprint, is read by core/pubkey_document.h.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/ed25519.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/error.h"
#include "core/keys/pubkey_document.h"

namespace novat {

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

// check_hybrid_signature() of the text in `message`, with the same failures:
// M || ed is formed in that same string and `message` holds M again on return,
// so room for 64 more bytes past a large message spares copying it.
[[nodiscard]] Status check_hybrid_signature_in_place(const PublicKeys& keys, std::string& message,
                                                     std::string_view ed25519_name, std::string_view ed25519_b64,
                                                     std::string_view mldsa65_name, std::string_view mldsa65_b64);

}  // namespace novat
