#include "core/self_test_routine.h"

#include <fmt/format.h>

#include "core/crypto/random.h"
#include "core/crypto_error.h"
#include "core/hybrid_key_pair.h"

namespace novat {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

CryptoError random_fill_error(const Error& e) {
  return CryptoError::serialization(fmt::format("random source fill failed: {}", e.message()));
}

Status ed25519_round_trip(std::span<const std::uint8_t> message) {
  Result<SecretArray<kSeedBytes>> seed = fresh_seed();
  if (!seed) return fail(random_fill_error(seed.error()).with_prefix("ed keygen: "));
  CryptoResult<Ed25519SigningKey> key = Ed25519SigningKey::from_seed(seed->span());
  if (!key) return fail(key.error().with_prefix("ed keygen: "));

  Result<ed25519::Signature> sig = key->try_sign(message);
  if (!sig) return fail(fmt::format("ed sign: {}", sig.error().message()));

  CryptoResult<bool> ok = verify_ed25519(key->public_key(), message, *sig);
  if (!ok) return fail(ok.error().with_prefix("ed verify: "));
  if (!*ok) return fail("Ed25519 self-test signature did not verify");
  return {};
}

Status mldsa65_round_trip(std::span<const std::uint8_t> message) {
  Result<SecretArray<kSeedBytes>> seed = fresh_seed();
  if (!seed) return fail(random_fill_error(seed.error()).with_prefix("mldsa keygen: "));
  CryptoResult<MlDsa65SigningKey> key = MlDsa65SigningKey::from_seed(seed->span());
  if (!key) return fail(key.error().with_prefix("mldsa keygen: "));

  const mldsa65::PublicKey& public_key = key->public_key();
  mldsa65::Signature sig = key->sign(message);

  CryptoResult<bool> ok = verify_mldsa65(public_key, message, sig);
  if (!ok) return fail(ok.error().with_prefix("mldsa verify: "));
  if (!*ok) return fail("ML-DSA-65 self-test signature did not verify");
  return {};
}

}  // namespace

Status run_self_test() {
  const std::span<const std::uint8_t> message = as_bytes(kSelfTestMessage);
  if (Status s = ed25519_round_trip(message); !s) return s;
  return mldsa65_round_trip(message);
}

}  // namespace novat
