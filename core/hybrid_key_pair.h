// The hybrid key pair: an Ed25519 key (RFC 8032) and an ML-DSA-65 key
// (FIPS 204) derived from two raw 32-byte seeds, and the signatures they make
// together.
//
// Key material and its sources:
//
//   seed file          size  becomes
//   "ed25519.seed"       32  Ed25519 private key (RFC 8032 section 5.1.5 seed)
//   "mldsa65.secret"     32  ML-DSA-65 seed xi (KeyGen_internal, FIPS 204 Alg. 6)
//   "ed25519.pub"        32  encoded point A
//   "mldsa65.pub"      1952  pkEncode of the ML-DSA-65 public key
//
// Both derivations are deterministic: the same two seeds always give the same
// public keys, the same fingerprint and, for the same message, the same
// signatures.
//
// Bound signing of a message M (build manifests, registry build records,
// contributions):
//
//   ed  = Ed25519(M)                 64 bytes, PureEd25519
//   pqc = ML-DSA-65(M || ed)       3309 bytes, pure, empty context, rnd = 0
//
// so the post-quantum signature also covers the classical one; a verifier
// checks ed against M and pqc against M || ed (verify_hybrid below).
//
// Fingerprint: SHA-256 of ed25519 public key (32) || ML-DSA-65 public key
// (1952), as 64 lower-case hexadecimal digits without prefix.
//
// Secrets: the Ed25519 seed lives only inside OpenSSL's key object, which
// overwrites it when freed; the expanded ML-DSA-65 key lives in a buffer that
// wipes itself. Keys and pairs are move-only, and dropping them wipes all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/ed25519.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/crypto_error.h"
#include "core/error.h"

namespace novat {

// The pair of signatures of one message made by HybridKeyPair::sign.
struct HybridSignature {
  ed25519::Signature ed25519;    // R || S, 64 bytes
  mldsa65::Signature ml_dsa_65;  // sigEncode, 3309 bytes
};

// The Ed25519 half on its own.
class Ed25519SigningKey {
 public:
  // Derives the key from `seed`. Fails with InvalidPrivateKey
  // "Ed25519 seed must be 32 bytes, got <n>" when `seed` is not 32 bytes long.
  // The caller keeps (and wipes) `seed`; no copy of it is kept outside
  // OpenSSL's key object.
  [[nodiscard]] static CryptoResult<Ed25519SigningKey> from_seed(std::span<const std::uint8_t> seed);

  const ed25519::PublicKey& public_key() const { return key_.public_key(); }

  // PureEd25519 signature of `message`. OpenSSL can only refuse this when
  // memory runs out, which is thrown as std::bad_alloc; try_sign() returns
  // such a refusal as a value instead.
  [[nodiscard]] ed25519::Signature sign(std::span<const std::uint8_t> message) const;
  [[nodiscard]] Result<ed25519::Signature> try_sign(std::span<const std::uint8_t> message) const {
    return key_.sign(message);
  }

 private:
  explicit Ed25519SigningKey(ed25519::PrivateKey key) : key_(std::move(key)) {}
  ed25519::PrivateKey key_;
};

// The ML-DSA-65 half on its own.
class MlDsa65SigningKey {
 public:
  // Derives the key pair from the seed xi. Fails with InvalidPrivateKey
  // "ML-DSA-65 seed must be 32 bytes, got <n>" when `seed` is not 32 bytes
  // long. The caller keeps (and wipes) `seed`.
  [[nodiscard]] static CryptoResult<MlDsa65SigningKey> from_seed(std::span<const std::uint8_t> seed);

  const mldsa65::PublicKey& public_key() const { return keys_.public_key; }

  // ML-DSA-65 signature of `message` alone: pure, empty context,
  // deterministic. Cannot fail.
  [[nodiscard]] mldsa65::Signature sign(std::span<const std::uint8_t> message) const;

 private:
  explicit MlDsa65SigningKey(mldsa65::KeyPair keys) : keys_(std::move(keys)) {}
  mldsa65::KeyPair keys_;
};

class HybridKeyPair {
 public:
  // Derives the Ed25519 half from `ed25519_seed`, then the ML-DSA-65 half from
  // `mldsa65_seed`; the first failure is returned, so when both seeds are
  // malformed the Ed25519 error is the one reported. Errors are the
  // InvalidPrivateKey values of the two halves' from_seed().
  [[nodiscard]] static CryptoResult<HybridKeyPair> from_seeds(std::span<const std::uint8_t> ed25519_seed,
                                                              std::span<const std::uint8_t> mldsa65_seed);

  // from_seeds() with the caller's context in front of the error text of each
  // half, as one message: with ("Ed25519 seed parse: ", "ML-DSA-65 seed parse: ")
  // a 31-byte Ed25519 seed fails with
  // "Ed25519 seed parse: Invalid private key: Ed25519 seed must be 32 bytes, got 31".
  [[nodiscard]] static Result<HybridKeyPair> from_seeds_with_prefixes(std::span<const std::uint8_t> ed25519_seed,
                                                                      std::span<const std::uint8_t> mldsa65_seed,
                                                                      std::string_view ed25519_prefix,
                                                                      std::string_view mldsa65_prefix);

  HybridKeyPair(Ed25519SigningKey ed25519, MlDsa65SigningKey mldsa65)
      : ed25519_(std::move(ed25519)), mldsa65_(std::move(mldsa65)) {}

  const ed25519::PublicKey& ed25519_public_key() const { return ed25519_.public_key(); }
  const mldsa65::PublicKey& mldsa65_public_key() const { return mldsa65_.public_key(); }

  // SHA-256 of the two public keys, Ed25519 first: 64 lower-case hex digits.
  [[nodiscard]] std::string fingerprint_hex() const;

  // The bound hybrid signature of `message` (see the top of this file).
  [[nodiscard]] HybridSignature sign(std::span<const std::uint8_t> message) const;
  [[nodiscard]] HybridSignature sign(std::string_view message) const;

  // The two primitive signatures the bound rule is made of, each over
  // `message` alone.
  [[nodiscard]] ed25519::Signature sign_ed25519(std::span<const std::uint8_t> message) const {
    return ed25519_.sign(message);
  }
  [[nodiscard]] mldsa65::Signature sign_mldsa65(std::span<const std::uint8_t> message) const {
    return mldsa65_.sign(message);
  }

  const Ed25519SigningKey& ed25519_key() const { return ed25519_; }
  const MlDsa65SigningKey& mldsa65_key() const { return mldsa65_; }

 private:
  Ed25519SigningKey ed25519_;
  MlDsa65SigningKey mldsa65_;
};

// The fingerprint of a public key pair given as bytes (for keys read from
// files or JSON): SHA-256 of `ed25519_public` || `mldsa65_public`, 64
// lower-case hex digits. Any lengths are hashed as given.
[[nodiscard]] std::string key_fingerprint_hex(std::span<const std::uint8_t> ed25519_public,
                                              std::span<const std::uint8_t> mldsa65_public);

// Verifies an Ed25519 signature over `message` (RFC 8032, PureEd25519).
// Returns whether it verifies. Fails with InvalidSignature
// "Ed25519 signature must be 64 bytes, got <n>" for a signature of another
// length, and with InvalidPublicKey when `public_key` is not 32 bytes or does
// not decode to a curve point.
[[nodiscard]] CryptoResult<bool> verify_ed25519(std::span<const std::uint8_t> public_key,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> signature);

// Verifies an ML-DSA-65 signature over `message` with the empty context
// (FIPS 204 ML-DSA.Verify). Returns whether it verifies. Fails with
// InvalidPublicKey when `public_key` is not 1952 bytes, and with
// InvalidSignature, detail "ML-DSA-65: <reason>", when the signature does not
// decode (for instance not 3309 bytes).
[[nodiscard]] CryptoResult<bool> verify_mldsa65(std::span<const std::uint8_t> public_key,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> signature);

// Verifies a bound hybrid signature: `ed25519_signature` over `message` and
// `mldsa65_signature` over `message` || `ed25519_signature`. True only when
// both verify. Fails with the first error of verify_ed25519 or verify_mldsa65.
[[nodiscard]] CryptoResult<bool> verify_hybrid(std::span<const std::uint8_t> ed25519_public,
                                               std::span<const std::uint8_t> mldsa65_public,
                                               std::span<const std::uint8_t> message,
                                               std::span<const std::uint8_t> ed25519_signature,
                                               std::span<const std::uint8_t> mldsa65_signature);
[[nodiscard]] CryptoResult<bool> verify_hybrid(std::span<const std::uint8_t> ed25519_public,
                                               std::span<const std::uint8_t> mldsa65_public,
                                               std::span<const std::uint8_t> message,
                                               const HybridSignature& signature);

}  // namespace novat
