// Checking an outbox contribution object against the signer's public keys, and
// optionally against the manifest it speaks about.
//
// The object (pretty JSON as the outbox holds it):
//
//   {"schema": "novat.ceg.signed-object.v1",
//    "kind": "build_manifest_contribution",
//    "key_id": .., "created_at": ..,
//    "body": {"ed25519_signature_base64": .., "mldsa65_signature_base64": ..,
//             "signed_envelope": {..}}}
//
// The signed bytes are the canonical JSON text (RFC 8785) of signed_envelope
// as it stands in the file, so any layout of the file verifies; the two
// signatures follow the bound hybrid rule. key_id and created_at sit outside
// the signature and must repeat the envelope's attesting_key_id and signed_at.
#pragma once

#include <string>
#include <string_view>

#include "core/manifest/build_manifest.h"
#include "core/error.h"
#include "core/json/value.h"
#include "core/contribution/contribution_body.h"
#include "tool/verify/verify_keys.h"

namespace novat {

// The object as read from its file.
struct ContributionObject {
  std::string schema;
  std::string kind;
  std::string key_id;
  std::string created_at;
  std::string ed25519_signature_base64;
  std::string mldsa65_signature_base64;
  json::Value signed_envelope;
};

// Reads the members above; others are ignored. The text must first pass
// json::check_signed_document() (no member name twice anywhere, the signed
// envelope included; no integer beyond the 64-bit range). Failure: the
// check's or the JSON reader's fault with its position (missing member, wrong
// type, duplicate member).
[[nodiscard]] Result<ContributionObject> read_contribution_object(std::string_view text);

// Checks a read object and returns the signed envelope's fields. Failures, one
// message each unless said:
//   "schema is {}, expected \"novat.ceg.signed-object.v1\""
//   "kind is {}, expected \"build_manifest_contribution\""
//   "signed_envelope has no canonical JSON form" over the reason
//   the signature faults of check_hybrid_signature() for the fields
//       "body.ed25519_signature_base64" and "body.mldsa65_signature_base64"
//   "signed_envelope is not a contribution body" over the missing or
//       mistyped member, or a fixed member that differs from what the body's
//       fields imply ("`dimension` is \"..\", expected \"..\""; likewise
//       attestation_type, delegation_scope, score, subject_key_ids)
//   "key_id {} differs from the signed attesting_key_id {}"
//   "created_at {} differs from the signed signed_at {}"
[[nodiscard]] Result<BuildManifestContribution> verify_contribution(const ContributionObject& object,
                                                                    const PublicKeys& keys);

// Checks that a verified contribution speaks about `manifest_bytes`, whose
// verified record is `manifest`. Failures:
//   "build.manifest_hash mismatch: contribution has {}, manifest file hashes to {}"
//   "build.{field} mismatch: contribution has {}, manifest has {}" for
//       binary_hash, binary_version, build_id and target
//   "signed_at mismatch: contribution has {}, manifest generated_at is {}"
[[nodiscard]] Status check_contribution_against_manifest(const BuildManifestContribution& contribution,
                                                         std::string_view manifest_bytes,
                                                         const BuildManifest& manifest);

}  // namespace novat
