/*
 * Parses a function manifest into a FunctionManifest by handing the JSON reader a description of
 * each object's members, then rebuilds its function table and metadata as a JSON extras value. The
 * helpers in the anonymous namespace each describe one nested object, and read_function_manifest
 * plugs them in as member readers, so a fault at any depth ends the whole parse.
 * build_function_level_extras reads the file, parses it, writes one progress line on standard
 * error, and returns the manifest's binary_hash next to the rebuilt extras.
 */
#include "tool/function_level_extras.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/file_bytes.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/path_text.h"

namespace novat {
namespace {

using json::Reader;

// Only first_bytes may be missing; it then stays "", which function_level_extras later treats as
// absent.
Status read_function_entry(Reader& r, FunctionEntry& entry) {
  return r.read_object({
      json::required("name", entry.name),
      json::required("offset", entry.offset),
      json::required("size", entry.size),
      json::required("hash", entry.hash),
      json::optional("first_bytes", entry.first_bytes),
  });
}

// Any member left out keeps its zero default, and so does the whole struct when the object itself
// is absent.
Status read_metadata(Reader& r, ManifestMetadata& metadata) {
  return r.read_object({
      json::optional("exec_segment_vaddr", metadata.exec_segment_vaddr),
      json::optional("text_section_vaddr", metadata.text_section_vaddr),
      json::optional("text_section_offset", metadata.text_section_offset),
  });
}

// The signature block is only checked for shape: five required strings.
Status read_signature(Reader& r) {
  // The values land in locals that die on return, so nothing from the signature block reaches the
  // FunctionManifest.
  std::string classical, classical_algorithm, pqc, pqc_algorithm, key_id;
  return r.read_object({
      json::required("classical", classical),
      json::required("classical_algorithm", classical_algorithm),
      json::required("pqc", pqc),
      json::required("pqc_algorithm", pqc_algorithm),
      json::required("key_id", key_id),
  });
}

Status read_functions(Reader& r, std::map<std::string, FunctionEntry>& functions) {
  // read_map calls the lambda once per member with its key; a failing entry stops the map and its
  // status becomes the parse result.
  return r.read_map([&functions](std::string key, Reader& inner) -> Status {
    FunctionEntry entry;
    if (auto st = read_function_entry(inner, entry); !st) return st;
    functions.insert_or_assign(std::move(key), std::move(entry));  // the later one counts
    return {};
  });
}

// Functions come out in the map's ascending key order; metadata always carries all three numbers,
// zero when the manifest had none.
json::Value function_level_extras(const FunctionManifest& manifest) {
  std::vector<json::Member> functions;
  functions.reserve(manifest.functions.size());
  for (const auto& [key, entry] : manifest.functions) {
    json::Object object;
    // An empty first_bytes and a missing one give the same extras, since both are left out.
    if (!entry.first_bytes.empty()) object.insert_or_assign("first_bytes", entry.first_bytes);
    object.insert_or_assign("hash", entry.hash);
    object.insert_or_assign("name", entry.name);
    object.insert_or_assign("offset", entry.offset);
    object.insert_or_assign("size", entry.size);
    functions.push_back(json::Member{key, json::Value(std::move(object))});
  }
  json::Object metadata;
  metadata.insert_or_assign("exec_segment_vaddr", manifest.metadata.exec_segment_vaddr);
  metadata.insert_or_assign("text_section_offset", manifest.metadata.text_section_offset);
  metadata.insert_or_assign("text_section_vaddr", manifest.metadata.text_section_vaddr);

  json::Object extras;
  extras.insert_or_assign("functions", json::Object(std::move(functions)));
  extras.insert_or_assign("metadata", std::move(metadata));
  return extras;
}

}  // namespace

Result<FunctionManifest> read_function_manifest(std::string_view bytes) {
  FunctionManifest m;
  Status st = json::read_document(bytes, [&m](Reader& r) {
    return r.read_object({
        json::required("version", m.version),
        json::required("target", m.target),
        json::required("binary_hash", m.binary_hash),
        json::required("binary_version", m.binary_version),
        json::required("generated_at", m.generated_at),
        json::required("functions", [&m](Reader& inner) { return read_functions(inner, m.functions); }),
        json::required("manifest_hash", m.manifest_hash),
        json::required("signature", read_signature),
        json::optional("metadata", [&m](Reader& inner) { return read_metadata(inner, m.metadata); }),
    });
  });
  // The reader's fault is passed on unchanged; the caller adds which path failed.
  if (!st) return fail(st.error());
  return m;
}

Result<HashSourceOutcome> build_function_level_extras(const std::string& manifest_from) {
  // The display form of the path is used in both failure messages and the progress line.
  const std::string shown = path_text(manifest_from);
  auto bytes = read_file_bytes(manifest_from);
  if (!bytes) return fail(wrap(fmt::format("read manifest at {}", shown), bytes.error()));
  auto manifest = read_function_manifest(*bytes);
  if (!manifest) return fail(wrap(fmt::format("parse FunctionManifest at {}", shown), manifest.error()));
  // Parsing is done and nothing later reads the raw bytes, so the buffer is emptied.
  bytes->clear();

  const std::string line =
      fmt::format("Function-level mode: ingested {} (functions={}, source binary_hash={})\n", shown,
                  manifest->functions.size(), manifest->binary_hash);
  // Flushed straight away so the line shows up at once, for example "Function-level mode: ingested
  // m.json (functions=3, source binary_hash=sha256:...)".
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);

  // The binary_hash is passed through as the manifest tool wrote it, without being recomputed.
  return HashSourceOutcome{manifest->binary_hash, function_level_extras(*manifest)};
}

}  // namespace novat
