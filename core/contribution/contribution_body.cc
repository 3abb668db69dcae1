/*
 * Builds and signs the build manifest contribution. sign_contribution derives a hybrid key pair
 * from the two seeds, hashes the manifest bytes, and takes generated_at from them. It then fills a
 * BuildManifestContribution and has the signer sign its JSON form. The signed envelope and both
 * base64 signatures go into a CegSignedObject, which to_pretty_json writes in a fixed member
 * order. The manifest's generated_at serves both as the body's signed_at and as the object's
 * created_at.
 */
#include "core/contribution/contribution_body.h"

#include <optional>

#include <fmt/format.h>

#include "core/manifest/build_manifest.h"
#include "core/crypto/sha2.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/contribution/contribution_signer.h"

namespace novat {
namespace {

// The manifest's generated_at string, or nothing when the bytes are not a JSON
// object with a string member of that name.
std::optional<std::string> generated_at_of(std::string_view manifest_bytes) {
  // Parsing is bounded by the manifest nesting depth; bytes that are not exactly one JSON value,
  // such as a value followed by another, fail here.
  Result<json::Value> manifest = json::parse(manifest_bytes, kManifestMaxDepth);
  if (!manifest) return std::nullopt;
  // Yields null for an absent member; the tests show arrays and bare strings are refused as well.
  const json::Value* generated_at = manifest->find("generated_at");
  if (generated_at == nullptr || !generated_at->is_string()) return std::nullopt;
  return generated_at->as_string();
}

}  // namespace

json::Value BuildManifestContribution::to_json() const {
  // Members are listed in ascending byte order, matching the order of the canonical text that gets
  // signed.
  return json::Object{
      {"attestation_type", "scores"},
      {"attesting_key_id", attesting_key_id},
      {"build", json::Object{
                    {"binary_hash", binary_hash},
                    {"binary_version", binary_version},
                    {"build_id", build_id},
                    {"manifest_hash", manifest_hash},
                    {"target", target},
                }},
      {"delegation_ref", delegation_ref},
      {"delegation_scope", "infra:attest"},
      {"dimension", fmt::format("provenance:build_manifest:{}", target)},
      {"on_behalf_of", on_behalf_of},
      {"score", 1},
      {"signed_at", signed_at},
      {"subject_key_ids", json::Array{build_id}},
  };
}

std::string CegSignedObject::to_pretty_json() const {
  json::Writer w(json::Writer::Style::kPretty);
  w.begin_object();
  w.key("schema").string(kCegSchema);
  w.key("kind").string(kContributionKind);
  w.key("key_id").string(key_id);
  w.key("created_at").string(created_at);
  w.key("body").begin_object();
  w.key("ed25519_signature_base64").string(ed25519_signature_base64);
  w.key("mldsa65_signature_base64").string(mldsa65_signature_base64);
  // Written as stored, the envelope keeps the member order the signer returned.
  w.key("signed_envelope").value(signed_envelope);
  w.end_object();
  w.end_object();
  return std::move(w).take();
}

Result<CegSignedObject> sign_contribution(const ContributionInput& input) {
  Result<HybridKeyPair> keys =
      HybridKeyPair::from_seeds_in(input.ed25519_seed, input.mldsa65_seed, "pipeline Ed25519 seed", "pipeline ML-DSA-65 seed");
  // The key error already names its seed ("pipeline Ed25519 seed: ..."), so it is passed on
  // unchanged.
  if (!keys) return fail(std::move(keys.error()));
  const SelfAtLoginSigner signer(input.key_id, std::move(*keys));

  // Hashes every byte as written, whitespace included, so any byte change gives a different hash.
  const std::string manifest_hash = sha256_hex(input.manifest_bytes);
  std::optional<std::string> generated_at = generated_at_of(input.manifest_bytes);
  // One fixed message, whatever the reason: not JSON, not an object, absent, or not a string.
  if (!generated_at) return fail("signed manifest has no generated_at");

  const BuildManifestContribution body{
      .attesting_key_id = signer.key_id(),
      .binary_hash = input.binary_hash,
      .binary_version = input.binary_version,
      .build_id = input.build_id,
      .manifest_hash = manifest_hash,
      .target = input.target,
      .delegation_ref = input.delegation_ref,
      .on_behalf_of = input.on_behalf_of,
      .signed_at = *generated_at,
  };
  // A failure gets the "sign manifest contribution" context in front of the signer's message, as
  // one text.
  Result<SignedJsonValue> signed_body = signer.sign_json(body.to_json());
  if (!signed_body) return fail(format_in("sign manifest contribution", signed_body.error()));

  // The move out of generated_at comes after body copied it into signed_at; moving it earlier
  // would leave signed_at unreliable.
  return CegSignedObject{
      .key_id = signer.key_id(),
      .created_at = std::move(*generated_at),
      .ed25519_signature_base64 = std::move(signed_body->ed25519_signature_base64),
      .mldsa65_signature_base64 = std::move(signed_body->mldsa65_signature_base64),
      .signed_envelope = std::move(signed_body->value),
  };
}

}  // namespace novat
