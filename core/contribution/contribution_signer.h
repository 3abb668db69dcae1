// SelfAtLoginSigner: the software signer of contribution objects. It holds the
// pipeline node's key id and its HybridKeyPair and signs by the bound hybrid
// rule of HybridKeyPair::sign (see hybrid_key_pair.h). Signatures leave the
// signer as standard Base64 text (RFC 4648 section 4), ready for JSON.
//
// A JSON value is signed by its canonical JSON text (RFC 8785), so a verifier
// that holds the value, however it was laid out when stored, recomputes the
// exact signed bytes with canonical_json().
//
// The signer is synchronous: every operation runs on the calling thread and
// returns when it is done.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/value.h"

namespace novat {

// The two halves of a bound hybrid signature in standard Base64:
// 88 characters for Ed25519, 4412 for ML-DSA-65.
struct Base64HybridSignature {
  std::string ed25519;
  std::string ml_dsa_65;
};

// A JSON value with the bound hybrid signature of its canonical JSON text.
struct SignedJsonValue {
  std::string ed25519_signature_base64;
  std::string mldsa65_signature_base64;
  json::Value value;  // exactly the value whose canonical text was signed
};

class SelfAtLoginSigner {
 public:
  // Takes ownership of `keys`; their secrets are wiped when the signer is
  // dropped. Move-only, like the key pair.
  SelfAtLoginSigner(std::string key_id, HybridKeyPair keys)
      : key_id_(std::move(key_id)), keys_(std::move(keys)) {}

  const std::string& key_id() const { return key_id_; }
  const ed25519::PublicKey& ed25519_public_key() const { return keys_.ed25519_public_key(); }
  const mldsa65::PublicKey& mldsa65_public_key() const { return keys_.mldsa65_public_key(); }

  // The bound hybrid signature of `message` (HybridKeyPair::sign). Fails with
  // Error::integrity_check "hybrid signing failed: <reason>" when a signing
  // primitive refuses.
  [[nodiscard]] Result<Base64HybridSignature> sign_bytes(std::span<const std::uint8_t> message) const;
  [[nodiscard]] Result<Base64HybridSignature> sign_bytes(std::string_view message) const;

  // Signs the canonical JSON text of `value` and hands `value` back beside the
  // signatures. Fails with Error::integrity_check "JCS canonicalization
  // failed: <reason>" when the value has no canonical text (a member name that
  // is not UTF-8, a non-finite number), or with the errors of sign_bytes().
  [[nodiscard]] Result<SignedJsonValue> sign_json(json::Value value) const;

 private:
  std::string key_id_;
  HybridKeyPair keys_;
};

}  // namespace novat
