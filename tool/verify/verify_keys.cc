#include "tool/verify/verify_keys.h"

#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/crypto/byte_view.h"
#include "core/keys/hybrid_key_pair.h"

namespace novat {

namespace {

// Decodes the two signatures, then has `verify` check them.
template <typename Verify>
Status check_decoded(std::string_view ed25519_name, std::string_view ed25519_b64, std::string_view mldsa65_name,
                     std::string_view mldsa65_b64, Verify&& verify) {
  auto ed = base64_decode_exact<ed25519::kSignatureBytes>(ed25519_name, ed25519_b64);
  if (!ed) return fail(std::move(ed.error()));
  auto ml = base64_decode_exact<mldsa65::kSignatureBytes>(mldsa65_name, mldsa65_b64);
  if (!ml) return fail(std::move(ml.error()));
  if (auto verdict = verify(std::span<const std::uint8_t>(*ed), std::span<const std::uint8_t>(*ml)); !verdict) {
    return fail(verdict.error().to_error());
  }
  return {};
}

}  // namespace

Status check_hybrid_signature(const PublicKeys& keys, std::string_view message, std::string_view ed25519_name,
                              std::string_view ed25519_b64, std::string_view mldsa65_name,
                              std::string_view mldsa65_b64) {
  const std::span<const std::uint8_t> m = as_bytes(message);
  return check_decoded(ed25519_name, ed25519_b64, mldsa65_name, mldsa65_b64, [&](auto ed, auto ml) {
    return verify_hybrid(keys.ed25519, keys.mldsa65, m, ed, ml);
  });
}

Status check_hybrid_signature_in_place(const PublicKeys& keys, std::string& message, std::string_view ed25519_name,
                                       std::string_view ed25519_b64, std::string_view mldsa65_name,
                                       std::string_view mldsa65_b64) {
  return check_decoded(ed25519_name, ed25519_b64, mldsa65_name, mldsa65_b64, [&](auto ed, auto ml) {
    return verify_hybrid_in_place(keys.ed25519, keys.mldsa65, message, ed, ml);
  });
}

}  // namespace novat
