/*
 * Builds the two signing halves from raw seeds, signs a message with Ed25519 and then signs the
 * message followed by those 64 bytes with ML-DSA-65, and verifies in the same order. The in-place
 * variants append the Ed25519 bytes to the caller's own string and trim them again, which avoids
 * copying the message. verify_hybrid instead builds a copy with concat. A process-wide counter
 * records each ML-DSA-65 key derivation for the test helper.
 */
#include "core/keys/hybrid_key_pair.h"

#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/byte_view.h"
#include "core/crypto/hex.h"
#include "core/crypto/sha2.h"
#include "core/keys/hybrid_key_pair_test_helper.h"

namespace novat {
namespace {

// Counted for hybrid_key_pair_test_helper.h.
std::atomic<std::uint64_t> g_mldsa65_derivations{0};

// message || suffix, the input of the ML-DSA-65 half of the bound rule.
std::vector<std::uint8_t> concat(std::span<const std::uint8_t> message, std::span<const std::uint8_t> suffix) {
  std::vector<std::uint8_t> out;
  // Reserving the combined size up front lets both inserts fit into one allocation.
  out.reserve(message.size() + suffix.size());
  out.insert(out.end(), message.begin(), message.end());
  out.insert(out.end(), suffix.begin(), suffix.end());
  return out;
}

}  // namespace

// The length arrives as text so a caller that stopped reading early can report it as "more than
// 32" instead of an exact count.
Error wrong_ed25519_seed_length(std::string_view length) {
  return Error::invalid_private_key(fmt::format("Ed25519 seed must be 32 bytes, got {}", length));
}

Error wrong_mldsa65_seed_length(std::string_view length) {
  return Error::invalid_private_key(fmt::format("ML-DSA-65 seed must be 32 bytes, got {}", length));
}

Result<Ed25519SigningKey> Ed25519SigningKey::from_seed(std::span<const std::uint8_t> seed) {
  // The size is checked first because span::first<N> requires at least N elements.
  if (seed.size() != ed25519::kSeedBytes) return fail(wrong_ed25519_seed_length(std::to_string(seed.size())));
  Result<ed25519::PrivateKey> key = ed25519::PrivateKey::from_seed(seed.first<ed25519::kSeedBytes>());
  // OpenSSL's refusal is rewrapped as invalid_private_key, so callers see one error kind for any
  // bad seed.
  if (!key) return fail(Error::invalid_private_key(key.error().message()));
  return Ed25519SigningKey(std::move(*key));
}

Result<MlDsa65SigningKey> MlDsa65SigningKey::from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != mldsa65::kSeedBytes) return fail(wrong_mldsa65_seed_length(std::to_string(seed.size())));
  // The count is taken only after the length check passes, so rejected seeds do not count. Relaxed
  // ordering is enough because only the total is read.
  g_mldsa65_derivations.fetch_add(1, std::memory_order_relaxed);
  return MlDsa65SigningKey(mldsa65::keygen(seed.first<mldsa65::kSeedBytes>()));
}

std::uint64_t mldsa65_key_derivations_for_testing() { return g_mldsa65_derivations.load(); }

mldsa65::Signature MlDsa65SigningKey::sign(std::span<const std::uint8_t> message) const {
  return mldsa65::sign(keys_.secret_key, message).value();
}

Result<HybridKeyPair> HybridKeyPair::from_seeds(std::span<const std::uint8_t> ed25519_seed,
                                                std::span<const std::uint8_t> mldsa65_seed) {
  // The Ed25519 half is derived first. With a bad Ed25519 seed, the ML-DSA-65 keygen never runs
  // and the derivation counter does not move.
  Result<Ed25519SigningKey> ed = Ed25519SigningKey::from_seed(ed25519_seed);
  if (!ed) return fail(std::move(ed.error()));
  Result<MlDsa65SigningKey> ml = MlDsa65SigningKey::from_seed(mldsa65_seed);
  if (!ml) return fail(std::move(ml.error()));
  return HybridKeyPair(std::move(*ed), std::move(*ml));
}

Result<HybridKeyPair> HybridKeyPair::from_seeds_in(std::span<const std::uint8_t> ed25519_seed,
                                                   std::span<const std::uint8_t> mldsa65_seed,
                                                   std::string_view ed25519_context,
                                                   std::string_view mldsa65_context) {
  Result<Ed25519SigningKey> ed = Ed25519SigningKey::from_seed(ed25519_seed);
  // Each half's error is prefixed with its own context, so the message names the seed that failed.
  if (!ed) return fail(format_in(ed25519_context, ed.error()));
  Result<MlDsa65SigningKey> ml = MlDsa65SigningKey::from_seed(mldsa65_seed);
  if (!ml) return fail(format_in(mldsa65_context, ml.error()));
  return HybridKeyPair(std::move(*ed), std::move(*ml));
}

std::string HybridKeyPair::fingerprint_hex() const {
  return key_fingerprint_hex(ed25519_public_key(), mldsa65_public_key());
}

Result<HybridSignature> HybridKeyPair::sign_in_place(std::string& message) const {
  const std::size_t message_size = message.size();
  HybridSignature out;
  // If this step fails, the function returns before `message` is touched, so the caller's text is
  // unchanged.
  Result<ed25519::Signature> ed = ed25519_.sign(as_bytes(message));
  if (!ed) return fail(std::move(ed.error()));
  out.ed25519 = *ed;
  // The 64 signature bytes are appended. A caller that reserved room for them avoids a
  // reallocation of the whole message.
  message.append(reinterpret_cast<const char*>(out.ed25519.data()), out.ed25519.size());
  out.ml_dsa_65 = mldsa65_.sign(as_bytes(message));
  // Cutting back to the remembered size removes the appended signature, so `message` again holds
  // M.
  message.resize(message_size);
  return out;
}

Result<HybridSignature> HybridKeyPair::sign(std::span<const std::uint8_t> message) const {
  std::string bound;
  // The extra 64 bytes reserved here let sign_in_place append without reallocating, so the message
  // is copied exactly once.
  bound.reserve(message.size() + ed25519::kSignatureBytes);
  bound.append(reinterpret_cast<const char*>(message.data()), message.size());
  return sign_in_place(bound);
}

Result<HybridSignature> HybridKeyPair::sign(std::string_view message) const { return sign(as_bytes(message)); }

std::string key_fingerprint_hex(std::span<const std::uint8_t> ed25519_public,
                                std::span<const std::uint8_t> mldsa65_public) {
  Sha256 hash;
  // Ed25519 comes first, and no length or separator goes between the two keys. The byte spans are
  // hashed as given.
  hash.update(ed25519_public);
  hash.update(mldsa65_public);
  // The 32-byte SHA-256 digest becomes 64 hex digits.
  return hex_encode(hash.finish());
}

Result<bool> verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t> signature) {
  // The signature length is checked before the key, so when both are wrong the error is
  // invalid_signature.
  if (signature.size() != ed25519::kSignatureBytes) {
    return fail(Error::invalid_signature(fmt::format("Ed25519 signature must be 64 bytes, got {}", signature.size())));
  }
  if (public_key.size() != ed25519::kPublicKeyBytes) {
    return fail(
        Error::invalid_public_key(fmt::format("Ed25519 public key must be 32 bytes, got {}", public_key.size())));
  }
  Result<bool> ok = ed25519::verify(public_key.first<ed25519::kPublicKeyBytes>(), message,
                                    signature.first<ed25519::kSignatureBytes>());
  // A failure inside the primitive is reported as invalid_public_key, since the lengths are
  // already known to be right.
  if (!ok) return fail(Error::invalid_public_key(fmt::format("Ed25519: {}", ok.error().message())));
  return *ok;
}

Result<bool> verify_mldsa65(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t> signature) {
  // Only the key length is checked here; any decoding problem with the signature comes back from
  // mldsa65::verify as an error.
  if (public_key.size() != mldsa65::kPublicKeyBytes) {
    return fail(Error::invalid_public_key(
        fmt::format("ML-DSA-65 public key must be 1952 bytes, got {}", public_key.size())));
  }
  Result<bool> ok = mldsa65::verify(public_key, message, signature);
  if (!ok) return fail(Error::invalid_signature(fmt::format("ML-DSA-65: {}", ok.error().message())));
  return *ok;
}

Error HybridRejection::to_error() const {
  const char* text = half == SignatureHalf::kEd25519 ? "Ed25519 signature does not verify"
                                                     : "ML-DSA-65 signature does not verify";
  // When the half could not be checked at all, the primitive's error becomes the cause of the
  // verdict.
  if (reason) return wrap(text, *reason);
  return Error(text);
}

std::expected<void, HybridRejection> verify_hybrid(std::span<const std::uint8_t> ed25519_public,
                                                   std::span<const std::uint8_t> mldsa65_public,
                                                   std::span<const std::uint8_t> message,
                                                   std::span<const std::uint8_t> ed25519_signature,
                                                   std::span<const std::uint8_t> mldsa65_signature) {
  const Result<bool> ed = verify_ed25519(ed25519_public, message, ed25519_signature);
  // Here an error (the key or signature could not be decoded) carries the primitive's error as
  // `reason`, while a plain false leaves `reason` empty.
  if (!ed) return std::unexpected(HybridRejection{SignatureHalf::kEd25519, ed.error()});
  if (!*ed) return std::unexpected(HybridRejection{SignatureHalf::kEd25519, std::nullopt});
  // The ML-DSA-65 half runs only after Ed25519 has verified, and it covers M || ed25519_signature,
  // built here as a fresh copy.
  const Result<bool> pqc = verify_mldsa65(mldsa65_public, concat(message, ed25519_signature), mldsa65_signature);
  if (!pqc) return std::unexpected(HybridRejection{SignatureHalf::kMlDsa65, pqc.error()});
  if (!*pqc) return std::unexpected(HybridRejection{SignatureHalf::kMlDsa65, std::nullopt});
  return {};
}

std::expected<void, HybridRejection> verify_hybrid_in_place(std::span<const std::uint8_t> ed25519_public,
                                                            std::span<const std::uint8_t> mldsa65_public,
                                                            std::string& message,
                                                            std::span<const std::uint8_t> ed25519_signature,
                                                            std::span<const std::uint8_t> mldsa65_signature) {
  const std::size_t message_size = message.size();
  const Result<bool> ed = verify_ed25519(ed25519_public, as_bytes(message), ed25519_signature);
  if (!ed) return std::unexpected(HybridRejection{SignatureHalf::kEd25519, ed.error()});
  if (!*ed) return std::unexpected(HybridRejection{SignatureHalf::kEd25519, std::nullopt});
  // The appended bytes are the signature as received, so the ML-DSA-65 input matches what
  // sign_in_place formed at signing time.
  message.append(reinterpret_cast<const char*>(ed25519_signature.data()), ed25519_signature.size());
  const Result<bool> pqc = verify_mldsa65(mldsa65_public, as_bytes(message), mldsa65_signature);
  // The string is trimmed before the result is inspected, so every return from here on leaves
  // `message` holding M. The earlier returns never appended anything.
  message.resize(message_size);
  if (!pqc) return std::unexpected(HybridRejection{SignatureHalf::kMlDsa65, pqc.error()});
  if (!*pqc) return std::unexpected(HybridRejection{SignatureHalf::kMlDsa65, std::nullopt});
  return {};
}

std::expected<void, HybridRejection> verify_hybrid(std::span<const std::uint8_t> ed25519_public,
                                                   std::span<const std::uint8_t> mldsa65_public,
                                                   std::span<const std::uint8_t> message,
                                                   const HybridSignature& signature) {
  // HybridSignature's fixed-size arrays are passed as spans, which reaches the length checks above
  // unchanged.
  return verify_hybrid(ed25519_public, mldsa65_public, message, signature.ed25519, signature.ml_dsa_65);
}

}  // namespace novat
