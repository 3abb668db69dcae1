// The signed per-target build manifest: its record, the component name, the
// signing time format, the exact JSON text the tool writes, and reading a
// manifest file back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/value_compact.h"
#include "core/json/writer.h"

namespace novat {

// The component a manifest is for: one of five named components, or Other(name).
struct Primitive {
  enum class Named { kWarden, kEnvoy, kOptic, kKeeper, kLedger };
  std::variant<Named, std::string> value;  // std::string = Other(name)

  friend bool operator==(const Primitive&, const Primitive&) = default;
};

// "warden" etc. give the named component; any other text (including "Warden",
// " warden" and "") gives Other with the text unchanged.
[[nodiscard]] Primitive primitive_from_text(std::string_view text);

// The text of a named component: "warden", "envoy", "optic", "keeper", "ledger".
[[nodiscard]] std::string_view primitive_name(Primitive::Named named);

// Writes the primitive as its JSON value at the writer's position: the name as
// a string, or for Other the object {"other": name}. Used by the written
// manifest (pretty) and the signed payload (compact) alike.
void write_primitive(json::Writer& w, const Primitive& primitive);

struct ManifestSignature {
  std::string classical;            // Base64 of the 64-byte Ed25519 signature
  std::string classical_algorithm;  // "Ed25519"
  std::string pqc;                  // Base64 of the 3309-byte ML-DSA-65 signature
  std::string pqc_algorithm;        // "ML-DSA-65"
  std::string key_id;
};

struct BuildManifest {
  std::string manifest_schema_version;  // "1.0" when written by this tool
  Primitive primitive;
  std::string build_id;
  std::string target;
  std::string binary_hash;
  std::string binary_version;
  std::string generated_at;
  std::string manifest_hash;
  std::optional<json::Value> extras;  // absent; a present JSON null is a value
  ManifestSignature signature;
};

// A UTC time as seconds since the epoch plus nanoseconds.
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};
[[nodiscard]] UtcTime utc_now();
// "2025-03-14T09:26:53.500+00:00": 0, 3, 6 or 9 fraction digits, always "+00:00".
[[nodiscard]] std::string format_generated_at(UtcTime t);

// The pretty JSON text of a complete manifest, exactly as `sign` emits it (no
// final line break).
[[nodiscard]] std::string write_signed_manifest(const BuildManifest& manifest);
// The same text for a manifest whose extras are held as sorted compact text:
// `extras` (absent when nullopt) stands in for manifest.extras, which is not
// read. The text is built in one block of its final size.
[[nodiscard]] std::string write_signed_manifest(const BuildManifest& manifest,
                                                std::optional<std::string_view> extras);
// The written text around the extras' value: everything before it and
// everything after it (without extras, the whole text and "").
struct ManifestText {
  std::string before_extras;
  std::string after_extras;
};
[[nodiscard]] ManifestText manifest_text(const BuildManifest& manifest, bool has_extras);
// The size of the pieces large extras are laid out in.
inline constexpr std::size_t kManifestPieceBytes = 256 * 1024;

// The same text handed to `put` in pieces, the extras laid out a block at a
// time, so a manifest with large extras is written out without being held
// whole. Returns the first failure `put` reports.
[[nodiscard]] Status write_signed_manifest(const BuildManifest& manifest, std::optional<std::string_view> extras,
                                           const std::function<Status(std::string_view)>& put);

// How deep arrays and objects may nest in a manifest document: extras may nest
// as deep as any JSON value the tool reads (json::kMaxDepth), and the manifest
// object adds one level around them, so every manifest `sign` writes reads
// back.
inline constexpr int kManifestMaxDepth = json::kMaxDepth + 1;

// Parses a manifest document. Nothing is recomputed or verified. A present
// `extras` member is kept whatever its value, a JSON null included: the
// manifest hash tells a present null from an absent member, so every reader
// must too. Members with other names are skipped after a syntax check only.
// Failures carry the reader's message followed by " at line {} column {}"; a
// text that is not JSON at all fails with its first syntax fault.
[[nodiscard]] Result<BuildManifest> read_build_manifest(std::string_view bytes);

}  // namespace novat
