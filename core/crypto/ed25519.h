// Ed25519 (RFC 8032) through OpenSSL 3's EVP interface, in the PureEd25519
// variant only: no context string, no pre-hash, deterministic signatures.
//
// The private key is the raw 32-byte seed of RFC 8032 section 5.1.5; OpenSSL
// keeps it inside its key object and expands it with SHA-512 when signing, and
// overwrites it when the object is freed. Public keys are the 32-byte encoding
// of the point A, signatures the 64 bytes R || S.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"

struct evp_pkey_st;

namespace novat::ed25519 {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

// A signing key made from a seed, with its public key. Move-only; the seed
// held by OpenSSL is wiped when the key is destroyed.
class PrivateKey {
 public:
  // Derives the key pair from `seed` (RFC 8032 section 5.1.5). Fails only when
  // OpenSSL cannot build the key object; the error carries OpenSSL's text.
  [[nodiscard]] static Result<PrivateKey> from_seed(std::span<const std::uint8_t, kSeedBytes> seed);

  const PublicKey& public_key() const { return public_key_; }

  // PureEd25519 signature of `message` (RFC 8032 section 5.1.6). The same key
  // and message always give the same 64 bytes. An error means OpenSSL refused
  // the operation (in practice: out of memory) and carries OpenSSL's text.
  [[nodiscard]] Result<Signature> sign(std::span<const std::uint8_t> message) const;

 private:
  struct PkeyFree {
    void operator()(evp_pkey_st* pkey) const;
  };

  PrivateKey(evp_pkey_st* pkey, const PublicKey& public_key) : pkey_(pkey), public_key_(public_key) {}

  std::unique_ptr<evp_pkey_st, PkeyFree> pkey_;
  PublicKey public_key_;
};

// Whether `public_key` decodes to a point of the curve (RFC 8032 section
// 5.1.3): y below the field prime and x recoverable with the given sign bit.
// A big-number step that OpenSSL refuses throws a LibraryRefusal with
// OpenSSL's report (core/allocation_guard.h).
[[nodiscard]] bool public_key_decodes(std::span<const std::uint8_t, kPublicKeyBytes> public_key);

// Whether `public_key` is one of the encodings of a point of small order: the
// identity or a point of order 2, 4 or 8, the eight points whose multiple by
// the cofactor 8 is the identity. Such a key is worthless for verification:
// with A of small order, [k]A takes at most 8 values whatever the message, so
// a signature R = [S]B - [k]A can be made without any secret (for the identity,
// R = identity and S = 0 verify for every message). The test covers the eight
// canonical encodings and the six others that name the same points (y at or
// above the field prime, or x = 0 with the sign bit set), whether or not they
// decode.
[[nodiscard]] bool public_key_has_small_order(std::span<const std::uint8_t, kPublicKeyBytes> public_key);

// Verifies `signature` over `message` (RFC 8032 section 5.1.7, as OpenSSL
// implements it: S must be below the group order). Returns true or false; an
// error means the public key is of small order ("public key is a point of
// small order"), does not decode to a curve point ("public key is not a valid
// curve point"), or OpenSSL refused the operation.
[[nodiscard]] Result<bool> verify(std::span<const std::uint8_t, kPublicKeyBytes> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t, kSignatureBytes> signature);

}  // namespace novat::ed25519
