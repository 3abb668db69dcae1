#include "tool/sign/manifest_signing.h"

#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/crypto/sha2.h"
#include "core/hybrid_key_pair.h"
#include "core/json/writer.h"

namespace novat {
namespace {

void append_member_name(std::string& out, std::string_view name) {
  json::write_json_string(out, name);
  out.push_back(':');
}

void append_string_member(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(',');
  append_member_name(out, name);
  json::write_json_string(out, value);
}

}  // namespace

std::string manifest_hash_input(std::string_view binary_hash, const std::optional<json::Value>& extras) {
  if (extras) return json::sorted_compact_json(*extras);
  return std::string(binary_hash);
}

std::string compute_manifest_hash(std::string_view binary_hash, const std::optional<json::Value>& extras) {
  return "sha256:" + sha256_hex(manifest_hash_input(binary_hash, extras));
}

namespace {

// P of `m` with `write_extras(out)` appending X, or "null" when it is empty.
// `spare` more bytes are reserved past P, so that the bound message P || ed
// can be formed in place.
template <typename WriteExtras>
std::string payload(const BuildManifest& m, const WriteExtras* write_extras, std::size_t extras_size,
                    std::size_t spare) {
  std::string out;
  out.reserve(512 + m.build_id.size() + m.target.size() + m.binary_hash.size() + m.binary_version.size() +
              m.generated_at.size() + m.manifest_hash.size() + extras_size + spare);
  out.push_back('{');
  append_member_name(out, "manifest_schema_version");
  json::write_json_string(out, m.manifest_schema_version);
  out.push_back(',');
  append_member_name(out, "primitive");
  if (const auto* named = std::get_if<Primitive::Named>(&m.primitive.value)) {
    json::write_json_string(out, primitive_name(*named));
  } else {
    out.push_back('{');
    append_member_name(out, "other");
    json::write_json_string(out, std::get<std::string>(m.primitive.value));
    out.push_back('}');
  }
  append_string_member(out, "build_id", m.build_id);
  append_string_member(out, "target", m.target);
  append_string_member(out, "binary_hash", m.binary_hash);
  append_string_member(out, "binary_version", m.binary_version);
  append_string_member(out, "generated_at", m.generated_at);
  append_string_member(out, "manifest_hash", m.manifest_hash);
  out.push_back(',');
  append_member_name(out, "extras");
  if (write_extras != nullptr) {
    (*write_extras)(out);  // the very bytes X
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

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
  m.manifest_hash = "sha256:" + sha256_hex(x);

  std::string bound;
  {
    auto extras = [&x](std::string& out) { out.append(x); };
    bound = payload(m, fields.extras ? &extras : nullptr, x.size(), ed25519::kSignatureBytes);
  }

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

std::string signed_payload(const BuildManifest& m) {
  auto extras = [&m](std::string& out) { json::write_sorted_compact(out, *m.extras); };
  return payload(m, m.extras ? &extras : nullptr, 0, 0);
}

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
