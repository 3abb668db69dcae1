// The bodies of the registry requests and the one signature `register` makes
// itself: the bound hybrid signature of each target's CanonicalBuild.
//
// All three records are written in one compact form whose exact bytes the
// signatures cover: no whitespace, members in the fixed order below (never
// alphabetical), JSON objects inside them (file_manifest_json, binaries) in
// the sorted compact form, optional members left out entirely (never null).
//
//   CanonicalBuild         BuildsRow                       BinaryManifestPayload
//   project                project                         project
//   version                version                         version
//   target                 target                          binaries  {name: hash}
//   build_hash             build_hash                      generated_at
//   build_id               build_id                        notes?
//   modules  [..]          modules  [..]
//   file_manifest_count    file_manifest_count
//                          file_manifest_hash?   (file-tree target)
//                          file_manifest_json?   (file-tree target)
//                          source_repo?          (non-empty)
//                          source_commit?        (non-empty)
//                          notes?                (given)
//                          signature_classical   Base64, 88 chars
//                          signature_pqc         Base64, 4412 chars
//                          signature_key_id
//
// Build signature of a CanonicalBuild M: Ed25519(M) = S1 (64 bytes) and
// ML-DSA-65(M || S1) (3309 bytes), both deterministic.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/manifest/build_manifest.h"
#include "core/error.h"
#include "core/keys/hybrid_key_pair.h"
#include "tool/cli/cli.h"
#include "tool/register/registration_plan.h"

namespace novat::registry {

// The two Base64 texts of a CanonicalBuild's signature.
struct BuildSignature {
  std::string classical;  // "signature_classical"
  std::string pqc;        // "signature_pqc"
};

// Reads the Ed25519 seed file, then the ML-DSA-65 seed file, then derives the
// key pair (the Ed25519 seed validated first). Failures: "read Ed25519 seed at
// {}" / "read ML-DSA-65 seed at {}" over "read key at {}" over the I/O error;
// "Ed25519 seed parse: {}" / "ML-DSA-65 seed parse: {}" for a rejected seed.
// The seed bytes are wiped before returning.
[[nodiscard]] Result<HybridKeyPair> load_signing_keys(const cli::Register& args);

// The compact bytes of target `index`'s CanonicalBuild.
[[nodiscard]] std::string canonical_build_bytes(const cli::Register& args, const RegistrationPlan& plan,
                                                std::size_t index);

// Signs CanonicalBuild bytes by the bound rule. Failures: "Ed25519 sign: {}" or
// "ML-DSA-65 sign: {}".
[[nodiscard]] Result<BuildSignature> sign_canonical_build(const HybridKeyPair& keys, std::string_view canonical_build);

// The compact bytes of target `index`'s BuildsRow, carrying `signature`.
[[nodiscard]] std::string builds_row_bytes(const cli::Register& args, const RegistrationPlan& plan, std::size_t index,
                                           const BuildSignature& signature);

// The compact bytes of the BinaryManifestPayload, "generated_at" being the
// current UTC time (or `generated_at` when given).
[[nodiscard]] std::string binary_manifest_payload_bytes(const cli::Register& args, const RegistrationPlan& plan);
[[nodiscard]] std::string binary_manifest_payload_bytes(const cli::Register& args, const RegistrationPlan& plan,
                                                        UtcTime generated_at);

}  // namespace novat::registry
