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
// Where it goes:
//
//   root    = $NOVAT_HOME               when set and not empty
//           | $HOME/novat               when HOME is set (even empty)
//           | $USERPROFILE/novat        when set
//           | ./novat
//   outbox  = root/ceg/outbox
//   file    = outbox/build_manifest_contribution/<filtered build_id-target>.json
//
// The file is written to a hidden temporary file beside it, flushed to disk
// and renamed over the final name, so a collector sees either the previous
// file or the complete new one, never a partial one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/attestation_error.h"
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
//   "pipeline Ed25519 seed: <CryptoError>" / "pipeline ML-DSA-65 seed: <CryptoError>"
//   "signed manifest has no generated_at" (not JSON, not an object, member
//       absent or not a string)
//   "sign manifest contribution: <AttestationError>"
[[nodiscard]] Result<CegSignedObject> sign_contribution(const ContributionInput& input);

// The three environment variables the outbox root is chosen from; nullopt
// when unset.
struct OutboxEnvironment {
  std::optional<std::string> novat_home;
  std::optional<std::string> home;
  std::optional<std::string> userprofile;

  // The values of NOVAT_HOME, HOME and USERPROFILE in this process.
  [[nodiscard]] static OutboxEnvironment from_process();
};

// The outbox root by the rules at the top of this file.
[[nodiscard]] std::string outbox_root(const OutboxEnvironment& env);

// `text` with every character that is not an ASCII letter or digit, "-", "."
// or "_" replaced by one "_": a multi-byte UTF-8 character counts once, and so
// does each ill-formed piece. The result is never shortened otherwise.
[[nodiscard]] std::string outbox_component(std::string_view text);

// root/ceg/outbox/build_manifest_contribution/<outbox_component(build_id-target)>.json
[[nodiscard]] std::string contribution_path(std::string_view root, std::string_view build_id,
                                            std::string_view target);

// Creates the parent directories of `path` (mode 0777 before the umask) and
// replaces `path` with `contents` through a temporary file in the same
// directory (mode 0666 before the umask), flushed to disk before the rename.
// On failure the temporary file is removed and the error is IntegrityCheck
// "CEG outbox io: <description> (os error <n>)".
[[nodiscard]] AttestationResult<void> write_outbox_file(const std::string& path, std::string_view contents);

// sign_contribution(), then writes the object to contribution_path() under
// `root`. Returns the path written. Several build ids and targets filter to one
// file name, so an existing file there that is the contribution of another
// build id or target is not replaced: that fails with IntegrityCheck
// "<path> already holds the contribution of build_id <theirs> for target
// <theirs>; refusing to replace it with the contribution of build_id <ours>
// for target <ours>" (the four texts as JSON string literals). A file for the
// same build id and target, or one that is no contribution at all, is
// replaced. Failures are "write CEG outbox: <AttestationError>". Prints
// nothing.
[[nodiscard]] Result<std::string> write_contribution(const ContributionInput& input, std::string_view root);

// write_contribution() under the root chosen from this process's environment,
// then prints "CC-native manifest Contribution → <path>" on standard error.
// On failure nothing is printed and the error is returned for the caller to
// report; a manifest the caller has already written stays.
[[nodiscard]] Status emit_contribution(const ContributionInput& input);

}  // namespace novat
