#include "core/crypto_error.h"

#include <fmt/format.h>

namespace novat {

std::string CryptoError::to_string() const {
  switch (kind_) {
    case Kind::kInvalidPrivateKey:
      return fmt::format("Invalid private key: {}", detail_);
    case Kind::kInvalidPublicKey:
      return fmt::format("Invalid public key: {}", detail_);
    case Kind::kInvalidSignature:
      return fmt::format("Invalid signature: {}", detail_);
    case Kind::kSerialization:
      return fmt::format("Serialization error: {}", detail_);
  }
  return detail_;
}

Error CryptoError::with_prefix(std::string_view prefix) const {
  return Error(fmt::format("{}{}", prefix, to_string()));
}

}  // namespace novat
