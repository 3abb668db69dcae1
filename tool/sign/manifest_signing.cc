/*
 * Builds and signs one build manifest. sign_fields copies the gathered fields into the record,
 * stamps the time, hashes and lays out the signer payload with room left after it, derives the
 * hybrid keys from both seeds and signs the payload in that room. The public entry points wrap it:
 * two turn running out of memory into an error, sign_manifest hands back the bare record with its
 * extras filled in, and build_signed_manifest returns the written text. A SignedManifest keeps the
 * extras' text only in its payload, and write and text lay the record out from there.
 */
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

// The signed record without its extras, and P, which holds them.
Result<SignedManifest> sign_fields(ManifestFields fields, std::span<const std::uint8_t> ed25519_seed,
                                   std::span<const std::uint8_t> mldsa65_seed, const UtcClock& clock) {
  SignedManifest out;
  BuildManifest& m = out.manifest;
  m.manifest_schema_version = std::string(kManifestSchemaVersion);
  m.primitive = std::move(fields.primitive);
  m.build_id = std::move(fields.build_id);
  m.target = std::move(fields.target);
  m.binary_hash = std::move(fields.binary_hash);
  m.binary_version = std::move(fields.binary_version);
  // generated_at comes from the caller's clock, so tests can pin it.
  m.generated_at = format_generated_at(clock());
  std::optional<std::string> x;
  // take_text moves the extras' sorted compact text out, so from here x is its only holder until
  // it is moved into the payload.
  if (fields.extras) x = std::move(*fields.extras).take_text();
  // With extras the hash covers their text; without them it covers the binary_hash string itself.
  m.manifest_hash = sha256_text_of(x ? std::string_view(*x) : std::string_view(m.binary_hash));

  // P, with room reserved for P || ed.
  out.payload = signer_payload(m, std::move(x), ed25519::kSignatureBytes);

  // Keys are derived only after the payload is laid out; a seed fault comes back with the label
  // passed here and is returned untouched.
  Result<HybridKeyPair> keys =
      HybridKeyPair::from_seeds_in(ed25519_seed, mldsa65_seed, "Ed25519 seed parse", "ML-DSA-65 seed parse");
  if (!keys) return fail(std::move(keys.error()));
  // P || ed is formed in the room reserved after P.
  Result<HybridSignature> signature = keys->sign_in_place(out.payload.bytes);
  if (!signature) return fail(format_in("Ed25519 sign", signature.error()));

  // Both signatures are stored base64-encoded beside their algorithm labels, and key_id is taken
  // as the caller gave it.
  m.signature.classical = base64_encode(signature->ed25519);
  m.signature.classical_algorithm = std::string(kClassicalAlgorithm);
  m.signature.pqc = base64_encode(signature->ml_dsa_65);
  m.signature.pqc_algorithm = std::string(kPqcAlgorithm);
  m.signature.key_id = std::move(fields.key_id);
  return out;
}

}  // namespace

// The extras come from the payload rather than the record, whose extras field stays empty.
Status SignedManifest::write(const std::function<Status(std::string_view)>& put) const {
  try {
    return write_signed_manifest(manifest, payload.extras(), put);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

Result<std::string> SignedManifest::text() const {
  try {
    return write_signed_manifest(manifest, payload.extras());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

Result<SignedManifest> sign_for_writing(ManifestFields fields, std::span<const std::uint8_t> ed25519_seed,
                                        std::span<const std::uint8_t> mldsa65_seed, const UtcClock& clock) {
  try {
    return sign_fields(std::move(fields), ed25519_seed, mldsa65_seed, clock);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

Result<BuildManifest> sign_manifest(const ManifestFields& fields, std::span<const std::uint8_t> ed25519_seed,
                                    std::span<const std::uint8_t> mldsa65_seed, const UtcClock& clock) {
  Result<SignedManifest> m = sign_fields(fields, ed25519_seed, mldsa65_seed, clock);
  if (!m) return fail(std::move(m.error()));
  // sign_fields was given a copy of fields, so the caller's extras are still here to fill in the
  // returned record.
  if (fields.extras) m->manifest.extras = fields.extras->to_value();
  return std::move(m->manifest);
}

Result<std::string> build_signed_manifest(ManifestFields fields, std::span<const std::uint8_t> ed25519_seed,
                                          std::span<const std::uint8_t> mldsa65_seed, const UtcClock& clock) {
  Result<SignedManifest> m = sign_for_writing(std::move(fields), ed25519_seed, mldsa65_seed, clock);
  if (!m) return fail(std::move(m.error()));
  return m->text();
}

}  // namespace novat
