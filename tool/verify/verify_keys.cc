#include "tool/verify/verify_keys.h"

#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"

namespace novat {

Status check_hybrid_signature(const PublicKeys& keys, std::string_view message, std::string_view ed25519_name,
                              std::string_view ed25519_b64, std::string_view mldsa65_name,
                              std::string_view mldsa65_b64) {
  auto ed = base64_decode_exact<ed25519::kSignatureBytes>(ed25519_name, ed25519_b64);
  if (!ed) return fail(std::move(ed.error()));
  auto ml = base64_decode_exact<mldsa65::kSignatureBytes>(mldsa65_name, mldsa65_b64);
  if (!ml) return fail(std::move(ml.error()));

  const std::span<const std::uint8_t> m(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  if (auto verdict = verify_hybrid(keys.ed25519, keys.mldsa65, m, *ed, *ml); !verdict) {
    return fail(verdict.error().to_error());
  }
  return {};
}

}  // namespace novat
