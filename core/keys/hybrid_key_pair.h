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
// checks ed against M and pqc against M || ed (verify_hybrid below). This file
// is the only place that knows the rule: every signer calls
// HybridKeyPair::sign and every verifier verify_hybrid.
//
// Fingerprint: SHA-256 of ed25519 public key (32) || ML-DSA-65 public key
// (1952), as 64 lower-case hexadecimal digits without prefix.
//
// Secrets: the Ed25519 seed lives only inside OpenSSL's key object, which
// overwrites it when freed; the expanded ML-DSA-65 key lives in a buffer that
// wipes itself. Keys and pairs are move-only, and dropping them wipes all.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/ed25519.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/error.h"

namespace novat {

// The algorithm labels of the pair's two halves, as a manifest's
// signature.classical_algorithm and signature.pqc_algorithm and a public-key
// document's "algorithms" name them.
inline constexpr std::string_view kClassicalAlgorithm = "Ed25519";
inline constexpr std::string_view kPqcAlgorithm = "ML-DSA-65";

// The pair of signatures of one message made by HybridKeyPair::sign.
struct HybridSignature {
  ed25519::Signature ed25519;    // R || S, 64 bytes
  mldsa65::Signature ml_dsa_65;  // sigEncode, 3309 bytes
};

// The Ed25519 half on its own.
class Ed25519SigningKey {
 public:
  // Derives the key from `seed`. Fails with Error::invalid_private_key
  // "Ed25519 seed must be 32 bytes, got <n>" when `seed` is not 32 bytes long.
  // The caller keeps (and wipes) `seed`; no copy of it is kept outside
  // OpenSSL's key object.
  [[nodiscard]] static Result<Ed25519SigningKey> from_seed(std::span<const std::uint8_t> seed);

  const ed25519::PublicKey& public_key() const { return key_.public_key(); }

  // PureEd25519 signature of `message`. OpenSSL can only refuse this when
  // memory runs out; the refusal is its error, returned as it is.
  [[nodiscard]] Result<ed25519::Signature> sign(std::span<const std::uint8_t> message) const {
    return key_.sign(message);
  }

 private:
  explicit Ed25519SigningKey(ed25519::PrivateKey key) : key_(std::move(key)) {}
  ed25519::PrivateKey key_;
};

// A seed of the wrong length, `length` being its length as the caller knows
// it ("31", "1952", "more than 32"): Error::invalid_private_key
// "Ed25519 seed must be 32 bytes, got <length>" (likewise for ML-DSA-65).
[[nodiscard]] Error wrong_ed25519_seed_length(std::string_view length);
[[nodiscard]] Error wrong_mldsa65_seed_length(std::string_view length);

// The ML-DSA-65 half on its own.
class MlDsa65SigningKey {
 public:
  // Derives the key pair from the seed xi. Fails with Error::invalid_private_key
  // "ML-DSA-65 seed must be 32 bytes, got <n>" when `seed` is not 32 bytes
  // long. The caller keeps (and wipes) `seed`.
  [[nodiscard]] static Result<MlDsa65SigningKey> from_seed(std::span<const std::uint8_t> seed);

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
  // Error::invalid_private_key values of the two halves' from_seed().
  [[nodiscard]] static Result<HybridKeyPair> from_seeds(std::span<const std::uint8_t> ed25519_seed,
                                                        std::span<const std::uint8_t> mldsa65_seed);

  // from_seeds() with the caller's context formatted in front of the error of
  // each half (format_in): with ("Ed25519 seed parse", "ML-DSA-65 seed parse")
  // a 31-byte Ed25519 seed fails with
  // "Ed25519 seed parse: Invalid private key: Ed25519 seed must be 32 bytes, got 31".
  [[nodiscard]] static Result<HybridKeyPair> from_seeds_in(std::span<const std::uint8_t> ed25519_seed,
                                                           std::span<const std::uint8_t> mldsa65_seed,
                                                           std::string_view ed25519_context,
                                                           std::string_view mldsa65_context);

  HybridKeyPair(Ed25519SigningKey ed25519, MlDsa65SigningKey mldsa65)
      : ed25519_(std::move(ed25519)), mldsa65_(std::move(mldsa65)) {}

  const ed25519::PublicKey& ed25519_public_key() const { return ed25519_.public_key(); }
  const mldsa65::PublicKey& mldsa65_public_key() const { return mldsa65_.public_key(); }

  // SHA-256 of the two public keys, Ed25519 first: 64 lower-case hex digits.
  [[nodiscard]] std::string fingerprint_hex() const;

  // The bound hybrid signature of `message` (see the top of this file). Fails
  // only when the Ed25519 step is refused (memory running out), with that
  // step's error as it is; callers put their own context in front.
  [[nodiscard]] Result<HybridSignature> sign(std::span<const std::uint8_t> message) const;
  [[nodiscard]] Result<HybridSignature> sign(std::string_view message) const;

  // sign() of the text in `message`, forming M || ed in that same string: the
  // 64 Ed25519 bytes are appended for the ML-DSA-65 step and removed again
  // before returning, so a caller that reserved room for them signs a large
  // message without copying it. `message` holds M again on return, also on
  // failure.
  [[nodiscard]] Result<HybridSignature> sign_in_place(std::string& message) const;

  // The ML-DSA-65 signature of `message` alone, outside the bound rule: for
  // tests that forge a signature whose post-quantum half skips the binding.
  [[nodiscard]] mldsa65::Signature sign_mldsa65(std::span<const std::uint8_t> message) const {
    return mldsa65_.sign(message);
  }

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
// Returns whether it verifies. Fails with Error::invalid_signature
// "Ed25519 signature must be 64 bytes, got <n>" for a signature of another
// length, and with Error::invalid_public_key when `public_key` is not 32 bytes
// or does not decode to a curve point.
[[nodiscard]] Result<bool> verify_ed25519(std::span<const std::uint8_t> public_key,
                                          std::span<const std::uint8_t> message,
                                          std::span<const std::uint8_t> signature);

// Verifies an ML-DSA-65 signature over `message` with the empty context
// (FIPS 204 ML-DSA.Verify). Returns whether it verifies. Fails with
// Error::invalid_public_key when `public_key` is not 1952 bytes, and with
// Error::invalid_signature, detail "ML-DSA-65: <reason>", when the signature
// does not decode (for instance not 3309 bytes).
[[nodiscard]] Result<bool> verify_mldsa65(std::span<const std::uint8_t> public_key,
                                          std::span<const std::uint8_t> message,
                                          std::span<const std::uint8_t> signature);

// The half of a bound hybrid signature.
enum class SignatureHalf { kEd25519, kMlDsa65 };

// Why verify_hybrid() refused a signature: the half that failed (the Ed25519
// half is checked first), and, when that half could not be checked at all
// (a key or signature that does not decode), the primitive's error.
struct HybridRejection {
  SignatureHalf half;
  std::optional<Error> reason;  // nullopt: checked, and it does not match

  // "Ed25519 signature does not verify" or "ML-DSA-65 signature does not
  // verify", with `reason`, when there is one, as its cause.
  [[nodiscard]] Error to_error() const;
};

// Verifies a bound hybrid signature: `ed25519_signature` over `message`, then
// `mldsa65_signature` over `message` || `ed25519_signature`. Succeeds only
// when both verify; otherwise says which half failed first and why.
[[nodiscard]] std::expected<void, HybridRejection> verify_hybrid(std::span<const std::uint8_t> ed25519_public,
                                                                 std::span<const std::uint8_t> mldsa65_public,
                                                                 std::span<const std::uint8_t> message,
                                                                 std::span<const std::uint8_t> ed25519_signature,
                                                                 std::span<const std::uint8_t> mldsa65_signature);
[[nodiscard]] std::expected<void, HybridRejection> verify_hybrid(std::span<const std::uint8_t> ed25519_public,
                                                                 std::span<const std::uint8_t> mldsa65_public,
                                                                 std::span<const std::uint8_t> message,
                                                                 const HybridSignature& signature);
// verify_hybrid() of the text in `message`, forming M || ed in that same
// string for the ML-DSA-65 step and removing the 64 bytes again before
// returning, so a verifier that reserved room for them checks a large message
// without copying it. `message` holds M again on return, whatever the verdict.
[[nodiscard]] std::expected<void, HybridRejection> verify_hybrid_in_place(
    std::span<const std::uint8_t> ed25519_public, std::span<const std::uint8_t> mldsa65_public,
    std::string& message, std::span<const std::uint8_t> ed25519_signature,
    std::span<const std::uint8_t> mldsa65_signature);

}  // namespace novat
