#include "tool/verify/manifest_for_check.h"

#include <array>
#include <bitset>
#include <string>
#include <utility>

#include "core/json/reader.h"
#include "core/json/signed_compact.h"
#include "core/json/strict_check.h"
#include "core/json/writer.h"

namespace novat {
namespace {

// Room past the extras' text for the rest of the signed payload, so that it
// can be laid out around them in their own block.
constexpr std::size_t kPayloadRoom = 4096;

// Why the short road stopped without a fault of its own: the document is
// left to the general road.
Error leave_to_general_road() { return Error("not for the short road"); }

// The string members of a record, by name, each read at most once.
struct StringMember {
  std::string_view name;
  std::string* out;
};

template <std::size_t N>
Status read_string_record(json::Reader& r, const std::array<StringMember, N>& members) {
  std::bitset<N> seen;
  Status st = r.read_map([&](std::string name, json::Reader& rr) -> Status {
    for (std::size_t i = 0; i < N; ++i) {
      if (members[i].name != name) continue;
      if (seen[i]) return fail(leave_to_general_road());
      seen[i] = true;
      Result<std::string> value = rr.read_string();
      if (!value) return fail(std::move(value.error()));
      *members[i].out = std::move(*value);
      return {};
    }
    return fail(leave_to_general_road());  // a member the record does not define
  });
  if (!st) return st;
  if (!seen.all()) return fail(leave_to_general_road());
  return {};
}

// A named component as a bare string, or {"other": name}.
Status read_primitive(json::Reader& r, Primitive& out) {
  Result<json::Kind> kind = r.peek_kind();
  if (!kind) return fail(std::move(kind.error()));
  if (*kind == json::Kind::kString) {
    Result<std::string> text = r.read_string();
    if (!text) return fail(std::move(text.error()));
    out = primitive_from_text(*text);
    // A bare string names one of the five; any other is refused by the reader.
    if (std::holds_alternative<std::string>(out.value)) return fail(leave_to_general_road());
    return {};
  }
  std::string other;
  const std::array<StringMember, 1> members = {{{"other", &other}}};
  if (Status st = read_string_record(r, members); !st) return st;
  out.value = std::move(other);
  return {};
}

// The short road; any failure leaves the document to the general road.
Result<ManifestForCheck> read_short_road(std::string_view text) {
  ManifestForCheck m;
  BuildManifest& f = m.fields;
  enum Slot : std::size_t { kPrimitive, kExtras, kSignature, kStrings };
  const std::array<StringMember, 7> strings = {{
      {"manifest_schema_version", &f.manifest_schema_version},
      {"build_id", &f.build_id},
      {"target", &f.target},
      {"binary_hash", &f.binary_hash},
      {"binary_version", &f.binary_version},
      {"generated_at", &f.generated_at},
      {"manifest_hash", &f.manifest_hash},
  }};
  const std::array<StringMember, 5> signature = {{
      {"classical", &f.signature.classical},
      {"classical_algorithm", &f.signature.classical_algorithm},
      {"pqc", &f.signature.pqc},
      {"pqc_algorithm", &f.signature.pqc_algorithm},
      {"key_id", &f.signature.key_id},
  }};
  std::bitset<kStrings + strings.size()> seen;
  const auto first_time = [&seen](std::size_t i) {
    if (seen[i]) return false;
    seen[i] = true;
    return true;
  };

  json::Reader r(text, kManifestMaxDepth);
  Status st = r.read_map([&](std::string name, json::Reader& rr) -> Status {
    if (name == "primitive") {
      if (!first_time(kPrimitive)) return fail(leave_to_general_road());
      return read_primitive(rr, f.primitive);
    }
    if (name == "signature") {
      if (!first_time(kSignature)) return fail(leave_to_general_road());
      return read_string_record(rr, signature);
    }
    if (name == "extras") {
      if (!first_time(kExtras)) return fail(leave_to_general_road());
      std::string& extras = m.extras.emplace();
      // Untouched room costs no memory; it lets the text grow without being
      // copied, and the signed payload be laid out around it.
      extras.reserve(text.size() + kPayloadRoom);
      Result<bool> vouched = json::read_signed_compact(rr, extras);
      if (!vouched) return fail(std::move(vouched.error()));
      if (!*vouched) return fail(leave_to_general_road());
      return {};
    }
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (strings[i].name != name) continue;
      if (!first_time(kStrings + i)) return fail(leave_to_general_road());
      Result<std::string> value = rr.read_string();
      if (!value) return fail(std::move(value.error()));
      *strings[i].out = std::move(*value);
      return {};
    }
    return fail(leave_to_general_road());  // a member the manifest does not define
  });
  if (!st) return fail(std::move(st.error()));
  if (Status done = r.finish(); !done) return fail(std::move(done.error()));
  // Every member but the optional extras.
  seen.set(kExtras);
  if (!seen.all()) return fail(leave_to_general_road());
  return m;
}

}  // namespace

Result<ManifestForCheck> read_manifest_by_value(std::string_view text) {
  if (Status st = json::check_signed_document(text, kManifestMaxDepth); !st) return fail(std::move(st.error()));
  Result<BuildManifest> read = read_build_manifest(text);
  if (!read) return fail(std::move(read.error()));
  ManifestForCheck m;
  if (read->extras) {
    m.extras = json::sorted_compact_json(*read->extras);
    read->extras.reset();
  }
  m.fields = std::move(*read);
  return m;
}

Result<ManifestForCheck> read_manifest_for_check(std::string_view text) {
  Result<ManifestForCheck> m = read_short_road(text);
  if (m) return m;
  return read_manifest_by_value(text);
}

}  // namespace novat
