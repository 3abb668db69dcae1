#include "core/contribution/contribution_signer.h"

#include "core/crypto/base64.h"
#include "core/crypto/byte_view.h"
#include "core/json/canonical.h"

namespace novat {

Result<Base64HybridSignature> SelfAtLoginSigner::sign_bytes(std::span<const std::uint8_t> message) const {
  Result<HybridSignature> signature = keys_.sign(message);
  if (!signature) return fail(Error::integrity_check("hybrid signing failed", signature.error()));
  return Base64HybridSignature{base64_encode(signature->ed25519), base64_encode(signature->ml_dsa_65)};
}

Result<Base64HybridSignature> SelfAtLoginSigner::sign_bytes(std::string_view message) const {
  return sign_bytes(as_bytes(message));
}

Result<SignedJsonValue> SelfAtLoginSigner::sign_json(json::Value value) const {
  Result<std::string> canonical = json::canonical_json(value);
  if (!canonical) return fail(Error::integrity_check("JCS canonicalization failed", canonical.error()));
  Result<Base64HybridSignature> signature = sign_bytes(*canonical);
  if (!signature) return fail(std::move(signature.error()));
  return SignedJsonValue{std::move(signature->ed25519), std::move(signature->ml_dsa_65), std::move(value)};
}

}  // namespace novat
