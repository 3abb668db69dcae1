// ML-DSA-65: the module-lattice signature scheme of FIPS 204 with the parameter
// set k = 6, l = 5. This header is the module's whole public surface; the pieces
// behind it (parameters, arithmetic, NTT, sampling, rounding, packing) live in the
// files beside it and are internal.
//
// Variant used by this system:
//   - keys come from a 32-byte seed xi through ML-DSA.KeyGen_internal (FIPS 204
//     Algorithm 6); the seed is used directly, not hashed first;
//   - signing is ML-DSA.Sign (Algorithm 2) in its pure form, deterministic
//     (rnd = 32 zero bytes), by default with the empty context string;
//   - verification is ML-DSA.Verify (Algorithm 3) with every length and
//     decoding check of the standard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/secret.h"
#include "core/error.h"

namespace novat::mldsa65 {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 1952;
inline constexpr std::size_t kSecretKeyBytes = 4032;  // skEncode form
inline constexpr std::size_t kSignatureBytes = 3309;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

class SecretKey;
struct KeyPair;
KeyPair keygen(std::span<const std::uint8_t, kSeedBytes> xi);
[[nodiscard]] Result<SecretKey> decode_secret_key(std::span<const std::uint8_t> bytes);

// The expanded secret key in its encoded form (rho || K || tr || s1 || s2 || t0).
// Only keygen and decode_secret_key make one, so it always holds s1 and s2
// within range (a default-constructed key is all zero bytes, which is in
// range too). Move-only; the bytes live in pages that core dumps leave out
// and are wiped when the key is destroyed (a moved-from key reads as zeros).
class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(SecretKey&&) noexcept = default;
  SecretKey& operator=(SecretKey&&) noexcept = default;

  std::span<const std::uint8_t, kSecretKeyBytes> bytes() const { return bytes_.span(); }

 private:
  explicit SecretKey(std::span<const std::uint8_t, kSecretKeyBytes> bytes) : bytes_(bytes) {}
  friend KeyPair keygen(std::span<const std::uint8_t, kSeedBytes> xi);
  friend Result<SecretKey> decode_secret_key(std::span<const std::uint8_t> bytes);

  SecretBox<kSecretKeyBytes> bytes_;
};

struct KeyPair {
  PublicKey public_key;
  SecretKey secret_key;
};

// Derives the key pair from the 32-byte seed xi (FIPS 204 Algorithm 6,
// ML-DSA.KeyGen_internal):
// (rho, rho', K) = SHAKE256(xi || 0x06 || 0x05). The caller keeps ownership of
// xi; every intermediate secret is wiped before returning.
KeyPair keygen(std::span<const std::uint8_t, kSeedBytes> xi);

// Signs `message` with the empty context (M' = 0x00 || 0x00 || M),
// deterministically: the same key and message always give the same signature.
// Fails with "no signature within 814 attempts" when the signing loop reaches
// its bound, which a key made by keygen does with probability about 2^-256.
[[nodiscard]] Result<Signature> sign(const SecretKey& sk, std::span<const std::uint8_t> message);

// Signs `message` under `context` (M' = 0x00 || len(ctx) || ctx || M),
// deterministically. Fails when the context is longer than 255 bytes, and as
// sign does.
[[nodiscard]] Result<Signature> sign_with_context(const SecretKey& sk, std::span<const std::uint8_t> message,
                                                  std::span<const std::uint8_t> context);

// Decodes an expanded secret key given as bytes (skDecode). Fails when the
// length is not 4032 bytes or a coefficient of s1 or s2 lies outside [-eta, eta].
[[nodiscard]] Result<SecretKey> decode_secret_key(std::span<const std::uint8_t> bytes);

// Verifies `signature` over `message` under `context` with `public_key`
// (FIPS 204 Algorithms 3 and 8).
// Returns true or false for a signature and key that decode; fails with a
// message (no prefix) when they cannot be decoded: wrong public key or
// signature length, a context longer than 255 bytes, or a malformed hint
// encoding.
[[nodiscard]] Result<bool> verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature,
                                  std::span<const std::uint8_t> context = {});

}  // namespace novat::mldsa65
