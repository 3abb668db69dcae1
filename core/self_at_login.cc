#include "core/self_at_login.h"

#include <vector>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/json/canonical.h"

namespace novat {

AttestationResult<Base64HybridSignature> SelfAtLoginSigner::sign_bytes(
    std::span<const std::uint8_t> message) const {
  // The bound rule, with the Ed25519 step's refusal kept as a value.
  Result<ed25519::Signature> ed = keys_.ed25519_key().try_sign(message);
  if (!ed) {
    return std::unexpected(
        AttestationError::integrity_check(fmt::format("hybrid signing failed: {}", ed.error().message())));
  }
  std::vector<std::uint8_t> bound(message.begin(), message.end());
  bound.insert(bound.end(), ed->begin(), ed->end());
  const mldsa65::Signature pqc = keys_.mldsa65_key().sign(bound);
  return Base64HybridSignature{base64_encode(*ed), base64_encode(pqc)};
}

AttestationResult<Base64HybridSignature> SelfAtLoginSigner::sign_bytes(std::string_view message) const {
  return sign_bytes(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

AttestationResult<SignedJsonValue> SelfAtLoginSigner::sign_json(json::Value value) const {
  Result<std::string> canonical = json::canonical_json(value);
  if (!canonical) {
    return std::unexpected(AttestationError::integrity_check(
        fmt::format("JCS canonicalization failed: {}", canonical.error().message())));
  }
  AttestationResult<Base64HybridSignature> signature = sign_bytes(*canonical);
  if (!signature) return std::unexpected(std::move(signature.error()));
  return SignedJsonValue{std::move(signature->ed25519), std::move(signature->ml_dsa_65), std::move(value)};
}

}  // namespace novat
