/*
 * Builds the compact JSON bodies of the registration requests and the signature over each target's
 * CanonicalBuild. canonical_build_bytes and builds_row_bytes both start from write_build_head, so
 * a BuildsRow begins with exactly the members that were signed, then adds the optional members,
 * the signature and the key id. load_signing_keys reads both seed files before deriving any key.
 * The binary manifest overload without a time passes utc_now() to the timed one, which the tests
 * call with a fixed time.
 */
#include "tool/register/registry_payloads.h"

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/crypto/secret.h"
#include "core/json/writer.h"
#include "core/keys/seed_file.h"
#include "core/text/path_text.h"

namespace novat::registry {
namespace {

// The seven members CanonicalBuild and BuildsRow begin with, in their order.
void write_build_head(json::Writer& w, const cli::Register& args, const RegistrationPlan& plan, std::size_t index) {
  w.key("project").string(args.project);
  w.key("version").string(args.binary_version);
  // at() throws std::out_of_range when `index` is past plan.targets; targets and file_manifests
  // must line up index for index.
  w.key("target").string(plan.targets.at(index).name);
  w.key("build_hash").string(plan.build_hash);
  w.key("build_id").string(args.build_id);
  w.key("modules").begin_array();
  // Modules are written as given, with order and duplicates kept, so the signed bytes follow the
  // command line exactly.
  for (const std::string& module : args.modules) w.string(module);
  w.end_array();
  w.key("file_manifest_count").u64(plan.file_manifests.at(index).file_manifest_count);
}

}  // namespace

Result<HybridKeyPair> load_signing_keys(const cli::Register& args) {
  Result<SecretBytes> ed25519_seed = read_seed_file(args.ed25519_seed);
  if (!ed25519_seed) {
    // wrap keeps the read error underneath and puts the seed path in front of it.
    return fail(wrap(fmt::format("read Ed25519 seed at {}", path_text(args.ed25519_seed)),
                     std::move(ed25519_seed.error())));
  }
  // Both files are read before either seed is parsed, so a missing ML-DSA-65 file is reported even
  // when the Ed25519 seed would be rejected.
  Result<SecretBytes> mldsa_seed = read_seed_file(args.mldsa_secret);
  if (!mldsa_seed) {
    return fail(wrap(fmt::format("read ML-DSA-65 seed at {}", path_text(args.mldsa_secret)),
                     std::move(mldsa_seed.error())));
  }
  return HybridKeyPair::from_seeds_in(ed25519_seed->span(), mldsa_seed->span(), "Ed25519 seed parse",
                                      "ML-DSA-65 seed parse");
}

std::string canonical_build_bytes(const cli::Register& args, const RegistrationPlan& plan, std::size_t index) {
  json::Writer w(json::Writer::Style::kCompact);
  w.begin_object();
  write_build_head(w, args, plan, index);
  w.end_object();
  return std::move(w).take();
}

Result<BuildSignature> sign_canonical_build(const HybridKeyPair& keys, std::string_view canonical_build) {
  Result<HybridSignature> signature = keys.sign(canonical_build);
  if (!signature) return fail(format_in("Ed25519 sign", signature.error()));
  // Base64 of the 64-byte Ed25519 signature is 88 characters, and of the 3309-byte ML-DSA-65
  // signature 1103 × 4 = 4412.
  return BuildSignature{.classical = base64_encode(signature->ed25519), .pqc = base64_encode(signature->ml_dsa_65)};
}

std::string builds_row_bytes(const cli::Register& args, const RegistrationPlan& plan, std::size_t index,
                             const BuildSignature& signature) {
  const FileManifestInfo& info = plan.file_manifests.at(index);
  json::Writer w(json::Writer::Style::kCompact);
  w.begin_object();
  write_build_head(w, args, plan, index);
  if (info.is_file_tree()) {
    // A file-tree target without a hash still gets the member, written as an empty string.
    w.key("file_manifest_hash").string(info.file_manifest_hash.value_or(""));
    // The manifest goes in as a nested JSON object, not as a quoted string.
    w.key("file_manifest_json").value(*info.file_manifest_json);
  }
  // Empty source strings are left out, but notes are written whenever present, even as "".
  if (!args.source_repo.empty()) w.key("source_repo").string(args.source_repo);
  if (!args.source_commit.empty()) w.key("source_commit").string(args.source_commit);
  if (args.notes) w.key("notes").string(*args.notes);
  w.key("signature_classical").string(signature.classical);
  w.key("signature_pqc").string(signature.pqc);
  w.key("signature_key_id").string(args.key_id);
  w.end_object();
  return std::move(w).take();
}

std::string binary_manifest_payload_bytes(const cli::Register& args, const RegistrationPlan& plan) {
  return binary_manifest_payload_bytes(args, plan, utc_now());
}

std::string binary_manifest_payload_bytes(const cli::Register& args, const RegistrationPlan& plan,
                                          UtcTime generated_at) {
  json::Writer w(json::Writer::Style::kCompact);
  w.begin_object();
  w.key("project").string(args.project);
  w.key("version").string(args.binary_version);
  w.key("binaries").begin_object();
  // Names come out in the iteration order of plan.binaries, so in the tests targets b then a are
  // written as "a", "b".
  for (const auto& [name, binary_hash] : plan.binaries) w.key(name).string(binary_hash);
  w.end_object();
  w.key("generated_at").string(format_generated_at(generated_at));
  if (args.notes) w.key("notes").string(*args.notes);
  w.end_object();
  return std::move(w).take();
}

}  // namespace novat::registry
