#include "tool/sign/function_level_extras.h"

#include <cstdint>
#include <cstdio>
#include <charconv>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/allocation_guard.h"
#include "core/io/whole_file.h"
#include "core/json/reader.h"
#include "core/io/standard_streams.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/text/display.h"

namespace novat {
namespace {

using json::Reader;

Status read_function_entry(Reader& r, FunctionEntry& entry) {
  return r.read_object({
      json::required("name", entry.name),
      json::required("offset", entry.offset),
      json::required("size", entry.size),
      json::required("hash", entry.hash),
      json::optional("first_bytes", entry.first_bytes),
  });
}

Status read_metadata(Reader& r, ManifestMetadata& metadata) {
  return r.read_object({
      json::optional("exec_segment_vaddr", metadata.exec_segment_vaddr),
      json::optional("text_section_vaddr", metadata.text_section_vaddr),
      json::optional("text_section_offset", metadata.text_section_offset),
  });
}

// The signature block is only checked for shape: five required strings.
Status read_signature(Reader& r) {
  std::string classical, classical_algorithm, pqc, pqc_algorithm, key_id;
  return r.read_object({
      json::required("classical", classical),
      json::required("classical_algorithm", classical_algorithm),
      json::required("pqc", pqc),
      json::required("pqc_algorithm", pqc_algorithm),
      json::required("key_id", key_id),
  });
}

void append_u64(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_member(std::string& out, std::string_view name, std::string_view value) {
  json::write_json_string(out, name);
  out += ':';
  json::write_json_string(out, value);
}

// Appends the extras form of one entry: {"first_bytes":..,"hash":..,"name":..,
// "offset":..,"size":..}, "first_bytes" only when not empty.
void append_entry(std::string& out, const FunctionEntry& entry) {
  out += '{';
  if (!entry.first_bytes.empty()) {
    append_member(out, "first_bytes", entry.first_bytes);
    out += ',';
  }
  append_member(out, "hash", entry.hash);
  out += ',';
  append_member(out, "name", entry.name);
  out += ",\"offset\":";
  append_u64(out, entry.offset);
  out += ",\"size\":";
  append_u64(out, entry.size);
  out += '}';
}

// Reads "functions" straight into `out` as the compact "functions" object of
// the extras, entry by entry, keys in ascending byte order (a function
// manifest lists them so already; otherwise they are sorted at the end).
// `count` is set to the number of entries kept.
Status read_functions(Reader& r, std::string& out, std::size_t& count) {
  const std::size_t open = out.size();
  out += '{';
  FunctionEntry entry;
  std::string previous;
  bool ascending = true;
  count = 0;
  Status st = r.read_map([&](std::string key, Reader& inner) -> Status {
    entry.first_bytes.clear();
    if (auto entry_st = read_function_entry(inner, entry); !entry_st) return entry_st;
    if (count > 0) {
      out += ',';
      ascending = ascending && previous < key;
    }
    json::write_json_string(out, key);
    out += ':';
    append_entry(out, entry);
    previous = std::move(key);
    ++count;
    return {};
  });
  if (!st) return st;
  out += '}';
  if (!ascending) count = json::detail::sort_compact_members(out, open);
  return {};
}

}  // namespace

Result<FunctionManifest> read_function_manifest(std::string_view bytes) {
  return guarded([&]() -> Result<FunctionManifest> {
    FunctionManifest m;
    json::CompactBuilder extras;
    std::string& text = extras.text();
    // The extras are a little smaller than the manifest they come from; the
    // part of this block left unwritten is never touched.
    text.reserve(bytes.size() + 256);
    text += "{\"functions\":";
    Status st = json::read_document(bytes, [&](Reader& r) {
      return r.read_object({
          json::required("version", m.version),
          json::required("target", m.target),
          json::required("binary_hash", m.binary_hash),
          json::required("binary_version", m.binary_version),
          json::required("generated_at", m.generated_at),
          json::required("functions",
                         [&](Reader& inner) { return read_functions(inner, text, m.function_count); }),
          json::required("manifest_hash", m.manifest_hash),
          json::required("signature", read_signature),
          json::optional("metadata", [&m](Reader& inner) { return read_metadata(inner, m.metadata); }),
      });
    });
    if (!st) return fail(st.error());
    text += ",\"metadata\":{\"exec_segment_vaddr\":";
    append_u64(text, m.metadata.exec_segment_vaddr);
    text += ",\"text_section_offset\":";
    append_u64(text, m.metadata.text_section_offset);
    text += ",\"text_section_vaddr\":";
    append_u64(text, m.metadata.text_section_vaddr);
    text += "}}";
    m.extras = std::move(extras).take();
    return m;
  });
}

Result<FunctionLevelOutcome> build_function_level_extras(const std::string& manifest_from) {
  const std::string shown = display::path(manifest_from);
  Result<FunctionManifest> manifest = fail("");
  {
    Result<std::string> bytes = read_file_bytes(manifest_from);
    if (!bytes) return fail(wrap(fmt::format("read manifest at {}", shown), bytes.error()));
    manifest = read_function_manifest(*bytes);
  }  // the file's bytes are released here, before the extras are signed and written
  if (!manifest) return fail(wrap(fmt::format("parse FunctionManifest at {}", shown), manifest.error()));

  const std::string line =
      fmt::format("Function-level mode: ingested {} (functions={}, source binary_hash={})\n", shown,
                  manifest->function_count, display::value(manifest->binary_hash));
  io::write_stderr(line);

  return FunctionLevelOutcome{std::move(manifest->binary_hash), std::move(manifest->extras)};
}

}  // namespace novat
