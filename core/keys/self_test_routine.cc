#include "core/keys/self_test_routine.h"

#include <fmt/format.h>

#include "core/crypto/random.h"
#include "core/keys/hybrid_key_pair.h"

namespace novat {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Error random_fill_error(const Error& e) {
  return Error::serialization(fmt::format("random source fill failed: {}", e.message()));
}

Status ed25519_round_trip(std::span<const std::uint8_t> message) {
  Result<SecretArray<kSeedBytes>> seed = fresh_seed();
  if (!seed) return fail(format_in("ed keygen", random_fill_error(seed.error())));
  Result<Ed25519SigningKey> key = Ed25519SigningKey::from_seed(seed->span());
  if (!key) return fail(format_in("ed keygen", key.error()));

  Result<ed25519::Signature> sig = key->sign(message);
  if (!sig) return fail(format_in("ed sign", sig.error()));

  Result<bool> ok = verify_ed25519(key->public_key(), message, *sig);
  if (!ok) return fail(format_in("ed verify", ok.error()));
  if (!*ok) return fail("Ed25519 self-test signature did not verify");
  return {};
}

Status mldsa65_round_trip(std::span<const std::uint8_t> message) {
  Result<SecretArray<kSeedBytes>> seed = fresh_seed();
  if (!seed) return fail(format_in("mldsa keygen", random_fill_error(seed.error())));
  Result<MlDsa65SigningKey> key = MlDsa65SigningKey::from_seed(seed->span());
  if (!key) return fail(format_in("mldsa keygen", key.error()));

  const mldsa65::PublicKey& public_key = key->public_key();
  mldsa65::Signature sig = key->sign(message);

  Result<bool> ok = verify_mldsa65(public_key, message, sig);
  if (!ok) return fail(format_in("mldsa verify", ok.error()));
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
