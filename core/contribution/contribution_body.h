// The build manifest contribution: a second, independently signed record of a
// build that `sign` drops into the local outbox when the pipeline node attests
// on a human key's behalf under a delegation grant. Another component collects
// the files later; this program only writes them and never reads them back.
//
// The signed body (BuildManifestContribution) is a JSON object; its bytes for
// signing are its canonical JSON text (RFC 8785), signed by the bound hybrid
// rule (Ed25519 over the text, ML-DSA-65 over the text || Ed25519 signature).
//
// The file (CegSignedObject) is pretty JSON, no final line break, members in
// exactly this order:
//
//   {
//     "schema": "novat.ceg.signed-object.v1",
//     "kind": "build_manifest_contribution",
//     "key_id": <signer's key id>,
//     "created_at": <the manifest's generated_at>,
//     "body": {
//       "ed25519_signature_base64": <88 characters>,
//       "mldsa65_signature_base64": <4412 characters>,
//       "signed_envelope": <the body, members sorted>
//     }
//   }
//
// Where the file goes and how it is written: contribution_outbox.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/value.h"

namespace novat {

inline constexpr std::string_view kCegSchema = "novat.ceg.signed-object.v1";
inline constexpr std::string_view kContributionKind = "build_manifest_contribution";

// Everything `sign` hands over. The seed spans are borrowed: the caller owns
// (and wipes) the seed bytes. No text field is checked or trimmed.
struct ContributionInput {
  std::span<const std::uint8_t> ed25519_seed;   // bytes read from --ed25519-seed
  std::span<const std::uint8_t> mldsa65_seed;   // bytes read from --mldsa-secret
  std::string key_id;
  std::string target;
  std::string binary_hash;
  std::string build_id;
  std::string binary_version;
  std::string manifest_bytes;  // the signed manifest exactly as written out
  std::string on_behalf_of;
  std::string delegation_ref;
};

// The signed body: "the node `attesting_key_id` attests, for `on_behalf_of`
// under the grant `delegation_ref`, that it produced this build".
struct BuildManifestContribution {
  std::string attesting_key_id;
  std::string binary_hash;
  std::string binary_version;
  std::string build_id;
  std::string manifest_hash;  // SHA-256 of the manifest bytes, 64 hex digits, no prefix
  std::string target;
  std::string delegation_ref;
  std::string on_behalf_of;
  std::string signed_at;  // the manifest's generated_at, unchanged

  // The body as a JSON object (members in ascending byte order):
  //   attestation_type  "scores"
  //   attesting_key_id
  //   build             {binary_hash, binary_version, build_id, manifest_hash, target}
  //   delegation_ref
  //   delegation_scope  "infra:attest"
  //   dimension         "provenance:build_manifest:<target>"
  //   on_behalf_of
  //   score             1
  //   signed_at
  //   subject_key_ids   [build_id]
  [[nodiscard]] json::Value to_json() const;
};

// The outbox file's content (see the top of this file).
struct CegSignedObject {
  std::string key_id;
  std::string created_at;
  std::string ed25519_signature_base64;
  std::string mldsa65_signature_base64;
  json::Value signed_envelope;  // the body exactly as signed

  // Pretty JSON in the fixed member order, no final line break.
  [[nodiscard]] std::string to_pretty_json() const;
};

// Derives the key pair, hashes the manifest bytes, takes generated_at from
// them and signs the body. Failures, each one message:
//   "pipeline Ed25519 seed: <key error>" / "pipeline ML-DSA-65 seed: <key error>"
//   "signed manifest has no generated_at" (not JSON, not an object, member
//       absent or not a string)
//   "sign manifest contribution: Integrity check error: <reason>"
[[nodiscard]] Result<CegSignedObject> sign_contribution(const ContributionInput& input);

}  // namespace novat
