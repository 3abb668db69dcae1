#include "core/manifest_contribution.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/build_manifest.h"
#include "core/crypto/sha2.h"
#include "core/hybrid_key_pair.h"
#include "core/io/bounded_read.h"
#include "core/io/directories.h"
#include "core/io/replace_file.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/path_text.h"
#include "core/self_at_login.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

AttestationError outbox_io(const Error& os_error) {
  return AttestationError::integrity_check(fmt::format("CEG outbox io: {}", os_error.message()));
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// `base` joined with the relative `name`: an empty base gives `name` alone, and
// no second "/" is added after a base that ends in one.
std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return fmt::format("{}{}", base, name);
  return fmt::format("{}/{}", base, name);
}

// The manifest's generated_at string, or nothing when the bytes are not a JSON
// object with a string member of that name.
std::optional<std::string> generated_at_of(std::string_view manifest_bytes) {
  Result<json::Value> manifest = json::parse(manifest_bytes, kManifestMaxDepth);
  if (!manifest) return std::nullopt;
  const json::Value* generated_at = manifest->find("generated_at");
  if (generated_at == nullptr || !generated_at->is_string()) return std::nullopt;
  return generated_at->as_string();
}

bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// An outbox file larger than this is not a contribution of this program; the
// longest one it writes holds a few texts from its command line and two
// signatures.
constexpr std::size_t kMaxOutboxFileBytes = 16 * 1024 * 1024;

// The string at `path` (member names, outermost first) inside `value`.
const std::string* string_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (std::string_view name : path) {
    if (!at->is_object()) return nullptr;
    at = at->find(name);
    if (at == nullptr) return nullptr;
  }
  return at->is_string() ? &at->as_string() : nullptr;
}

// `text` as a JSON string literal (ill-formed UTF-8 shown as U+FFFD), so that
// control characters from a file never reach the terminal raw.
std::string quoted(std::string_view text) {
  std::string out;
  json::write_json_string(out, utf8::lossy(text));
  return out;
}

// Fails when `path` holds the contribution of another build: the file-name
// filter maps several build ids and targets to one name ("release/1.2",
// "release_1.2" and "release:1.2" all give "release_1.2"), and a later run
// must not silently drop an earlier build's record. A file that is not such a
// contribution, or one for the same build id and target, may be replaced.
AttestationResult<void> check_outbox_slot(const std::string& path, std::string_view build_id,
                                          std::string_view target) {
  Result<std::optional<std::string>> existing = io::read_regular_file_if_small(path, kMaxOutboxFileBytes);
  if (!existing) return std::unexpected(outbox_io(existing.error()));
  if (!*existing) return {};
  Result<json::Value> object = json::parse(**existing);
  if (!object) return {};
  const std::string* kind = string_at(*object, {"kind"});
  const std::string* other_build = string_at(*object, {"body", "signed_envelope", "build", "build_id"});
  const std::string* other_target = string_at(*object, {"body", "signed_envelope", "build", "target"});
  if (kind == nullptr || *kind != kContributionKind || other_build == nullptr || other_target == nullptr) return {};
  if (*other_build == build_id && *other_target == target) return {};
  return std::unexpected(AttestationError::integrity_check(fmt::format(
      "{} already holds the contribution of build_id {} for target {}; refusing to replace it with the "
      "contribution of build_id {} for target {}",
      path_text(path), quoted(*other_build), quoted(*other_target), quoted(build_id), quoted(target))));
}

}  // namespace

json::Value BuildManifestContribution::to_json() const {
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
  w.key("signed_envelope").value(signed_envelope);
  w.end_object();
  w.end_object();
  return std::move(w).take();
}

Result<CegSignedObject> sign_contribution(const ContributionInput& input) {
  Result<HybridKeyPair> keys = HybridKeyPair::from_seeds_with_prefixes(
      input.ed25519_seed, input.mldsa65_seed, "pipeline Ed25519 seed: ", "pipeline ML-DSA-65 seed: ");
  if (!keys) return fail(std::move(keys.error()));
  const SelfAtLoginSigner signer(input.key_id, std::move(*keys));

  const std::string manifest_hash = sha256_hex(input.manifest_bytes);
  std::optional<std::string> generated_at = generated_at_of(input.manifest_bytes);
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
  AttestationResult<SignedJsonValue> signed_body = signer.sign_json(body.to_json());
  if (!signed_body) return fail(signed_body.error().with_prefix("sign manifest contribution: "));

  return CegSignedObject{
      .key_id = signer.key_id(),
      .created_at = std::move(*generated_at),
      .ed25519_signature_base64 = std::move(signed_body->ed25519_signature_base64),
      .mldsa65_signature_base64 = std::move(signed_body->mldsa65_signature_base64),
      .signed_envelope = std::move(signed_body->value),
  };
}

OutboxEnvironment OutboxEnvironment::from_process() {
  return {env_value("NOVAT_HOME"), env_value("HOME"), env_value("USERPROFILE")};
}

std::string outbox_root(const OutboxEnvironment& env) {
  if (env.novat_home && !env.novat_home->empty()) return *env.novat_home;
  if (env.home) return join(*env.home, "novat");
  if (env.userprofile) return join(*env.userprofile, "novat");
  return join(".", "novat");
}

std::string outbox_component(std::string_view text) {
  // Ill-formed pieces become one U+FFFD each first, so that below every
  // non-ASCII character is a well-formed sequence.
  const std::string well_formed = utf8::lossy(text);
  std::string out;
  out.reserve(well_formed.size());
  for (std::size_t i = 0; i < well_formed.size();) {
    const auto c = static_cast<unsigned char>(well_formed[i]);
    out += keeps(c) ? static_cast<char>(c) : '_';
    i += utf8::sequence_length(well_formed, i);
  }
  return out;
}

std::string contribution_path(std::string_view root, std::string_view build_id, std::string_view target) {
  const std::string outbox = join(join(join(root, "ceg"), "outbox"), outbox_component(kContributionKind));
  return join(outbox, fmt::format("{}.json", outbox_component(fmt::format("{}-{}", build_id, target))));
}

AttestationResult<void> write_outbox_file(const std::string& path, std::string_view contents) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) {
    if (Status made = io::create_directories(path.substr(0, slash), 0777); !made) {
      return std::unexpected(outbox_io(made.error()));
    }
  }
  if (Status written = io::replace_file(path, contents); !written) {
    return std::unexpected(outbox_io(written.error()));
  }
  return {};
}

Result<std::string> write_contribution(const ContributionInput& input, std::string_view root) {
  Result<CegSignedObject> object = sign_contribution(input);
  if (!object) return fail(std::move(object.error()));
  std::string path = contribution_path(root, input.build_id, input.target);
  if (AttestationResult<void> free = check_outbox_slot(path, input.build_id, input.target); !free) {
    return fail(free.error().with_prefix("write CEG outbox: "));
  }
  if (AttestationResult<void> written = write_outbox_file(path, object->to_pretty_json()); !written) {
    return fail(written.error().with_prefix("write CEG outbox: "));
  }
  return path;
}

Status emit_contribution(const ContributionInput& input) {
  Result<std::string> path = write_contribution(input, outbox_root(OutboxEnvironment::from_process()));
  if (!path) return fail(std::move(path.error()));
  fmt::print(stderr, "CC-native manifest Contribution \u2192 {}\n", path_text(*path));
  return {};
}

}  // namespace novat
