#include "core/manifest/manifest_payload.h"

#include <variant>

#include "core/crypto/hash_text.h"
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

// P of `m` up to and including the name of its last member, "extras":
std::string payload_head(const BuildManifest& m) {
  std::string out;
  out.reserve(512 + m.build_id.size() + m.target.size() + m.binary_hash.size() + m.binary_version.size() +
              m.generated_at.size() + m.manifest_hash.size());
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
  return out;
}

}  // namespace

std::string manifest_hash_input(std::string_view binary_hash, const std::optional<json::Value>& extras) {
  if (extras) return json::sorted_compact_json(*extras);
  return std::string(binary_hash);
}

std::string compute_manifest_hash(std::string_view binary_hash, const std::optional<json::Value>& extras) {
  return sha256_text_of(manifest_hash_input(binary_hash, extras));
}

std::string signed_payload(const BuildManifest& m) {
  std::string out = payload_head(m);
  if (m.extras) {
    json::write_sorted_compact(out, *m.extras);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

SignerPayload signer_payload(const BuildManifest& m, std::optional<std::string> extras_text, std::size_t spare) {
  const std::string head = payload_head(m);
  SignerPayload p;
  if (!extras_text) {
    p.bytes.reserve(head.size() + 5 + spare);
    p.bytes = head;
    p.bytes += "null}";
    return p;
  }
  p.has_extras = true;
  p.extras_at = head.size();
  p.extras_size = extras_text->size();
  p.bytes = std::move(*extras_text);
  const std::size_t size = head.size() + p.extras_size + 1;
  if (p.bytes.capacity() < size + spare) {
    std::string bigger;
    bigger.reserve(size + spare);
    bigger += head;
    bigger += p.bytes;
    p.bytes = std::move(bigger);
  } else {
    p.bytes.insert(0, head);  // moves X along within its block
  }
  p.bytes.push_back('}');
  return p;
}

}  // namespace novat
