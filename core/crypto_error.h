// CryptoError: the error kind of key and signature operations (deriving a key
// from a seed, verifying a signature). Each value has a kind and a detail text
// and displays as the kind's text with the detail in place of "{}":
//
//   InvalidPrivateKey  "Invalid private key: {}"
//   InvalidPublicKey   "Invalid public key: {}"
//   InvalidSignature   "Invalid signature: {}"
//   Serialization      "Serialization error: {}"
//
// Callers turn it into an Error by putting their own context in front of the
// whole text, as one message (no cause chain): for example
// "Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 31".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace novat {

class CryptoError {
 public:
  enum class Kind { kInvalidPrivateKey, kInvalidPublicKey, kInvalidSignature, kSerialization };

  CryptoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static CryptoError invalid_private_key(std::string detail) { return {Kind::kInvalidPrivateKey, std::move(detail)}; }
  static CryptoError invalid_public_key(std::string detail) { return {Kind::kInvalidPublicKey, std::move(detail)}; }
  static CryptoError invalid_signature(std::string detail) { return {Kind::kInvalidSignature, std::move(detail)}; }
  static CryptoError serialization(std::string detail) { return {Kind::kSerialization, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // The display text, e.g. "Invalid private key: Ed25519 seed must be 32 bytes, got 0".
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::string message() const { return to_string(); }

  // One Error whose message is `prefix` followed by to_string().
  [[nodiscard]] Error with_prefix(std::string_view prefix) const;
  // The display text as an Error, without prefix.
  [[nodiscard]] Error to_error() const { return with_prefix({}); }

  friend bool operator==(const CryptoError&, const CryptoError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using CryptoResult = std::expected<T, CryptoError>;

}  // namespace novat
