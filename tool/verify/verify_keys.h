// Checking a bound hybrid signature carried as Base64 texts against a
// signer's public keys. Reading the keys (raw key files, the pubkey document)
// lives in core/keys.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/ed25519.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/error.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/keys/pubkey_document.h"
#include "core/keys/public_keys.h"

namespace novat {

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
