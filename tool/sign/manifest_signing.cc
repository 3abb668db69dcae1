#include "tool/sign/manifest_signing.h"

#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/hash_text.h"
#include "core/hybrid_key_pair.h"
#include "core/json/writer.h"

namespace novat {
namespace {

// sign_manifest() without filling `extras` of the result: the extras stay in
// `fields`, where their compact text is hashed and embedded in P.
Result<BuildManifest> sign_fields(const ManifestFields& fields, std::span<const std::uint8_t> ed25519_seed,
                                  std::span<const std::uint8_t> mldsa65_seed, const UtcClock& clock) {
  BuildManifest m;
  m.manifest_schema_version = std::string(kManifestSchemaVersion);
  m.primitive = fields.primitive;
  m.build_id = fields.build_id;
  m.target = fields.target;
  m.binary_hash = fields.binary_hash;
  m.binary_version = fields.binary_version;
  m.generated_at = format_generated_at(clock());
  const std::string_view x = fields.extras ? fields.extras->text() : std::string_view(fields.binary_hash);
  m.manifest_hash = sha256_text_of(x);

  // P, with room reserved for P || ed.
  std::string bound = signed_payload(m, fields.extras ? std::optional(x) : std::nullopt, ed25519::kSignatureBytes);

  Result<HybridKeyPair> keys =
      HybridKeyPair::from_seeds_in(ed25519_seed, mldsa65_seed, "Ed25519 seed parse", "ML-DSA-65 seed parse");
  if (!keys) return fail(std::move(keys.error()));
  // P || ed is formed in the room reserved after P.
  Result<HybridSignature> signature = keys->sign_in_place(bound);
  if (!signature) return fail(format_in("Ed25519 sign", signature.error()));

  m.signature.classical = base64_encode(signature->ed25519);
  m.signature.classical_algorithm = std::string(kClassicalAlgorithm);
  m.signature.pqc = base64_encode(signature->ml_dsa_65);
  m.signature.pqc_algorithm = std::string(kPqcAlgorithm);
  m.signature.key_id = fields.key_id;
  return m;
}

}  // namespace

Result<BuildManifest> sign_manifest(const ManifestFields& fields, std::span<const std::uint8_t> ed25519_seed,
                                    std::span<const std::uint8_t> mldsa65_seed, const UtcClock& clock) {
  Result<BuildManifest> m = sign_fields(fields, ed25519_seed, mldsa65_seed, clock);
  if (m && fields.extras) m->extras = fields.extras->to_value();
  return m;
}

Result<std::string> build_signed_manifest(const ManifestFields& fields, std::span<const std::uint8_t> ed25519_seed,
                                          std::span<const std::uint8_t> mldsa65_seed, const UtcClock& clock) {
  try {
    Result<BuildManifest> m = sign_fields(fields, ed25519_seed, mldsa65_seed, clock);
    if (!m) return fail(std::move(m.error()));
    return write_signed_manifest(*m, fields.extras ? &*fields.extras : nullptr);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace novat
