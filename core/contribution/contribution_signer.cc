#include "core/contribution/contribution_signer.h"

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/json/canonical.h"

namespace novat {

Result<Base64HybridSignature> SelfAtLoginSigner::sign_bytes(std::span<const std::uint8_t> message) const {
  Result<HybridSignature> signature = keys_.sign(message);
  if (!signature) {
    return fail(Error::integrity_check(fmt::format("hybrid signing failed: {}", signature.error().message())));
  }
  return Base64HybridSignature{base64_encode(signature->ed25519), base64_encode(signature->ml_dsa_65)};
}

Result<Base64HybridSignature> SelfAtLoginSigner::sign_bytes(std::string_view message) const {
  return sign_bytes(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

Result<SignedJsonValue> SelfAtLoginSigner::sign_json(json::Value value) const {
  Result<std::string> canonical = json::canonical_json(value);
  if (!canonical) {
    return fail(
        Error::integrity_check(fmt::format("JCS canonicalization failed: {}", canonical.error().message())));
  }
  Result<Base64HybridSignature> signature = sign_bytes(*canonical);
  if (!signature) return fail(std::move(signature.error()));
  return SignedJsonValue{std::move(signature->ed25519), std::move(signature->ml_dsa_65), std::move(value)};
}

}  // namespace novat
