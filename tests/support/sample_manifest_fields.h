// For tests that sign and check manifests: the fields of one fixed build.
#pragma once

#include <string>

#include "core/json/reader.h"
#include "core/manifest/manifest_signing.h"

namespace novat {

// Build "b-42" of `primitive` for x86_64-unknown-linux-gnu, version 1.2.3,
// binary hash "sha256:" and 64 zeros, key id "ci-2025", with `extras` parsed
// from JSON text (nullptr: no extras).
inline ManifestFields sample_manifest_fields(const char* primitive = "envoy", const char* extras = nullptr) {
  ManifestFields f;
  f.primitive = primitive_from_text(primitive);
  f.build_id = "b-42";
  f.target = "x86_64-unknown-linux-gnu";
  f.binary_hash = "sha256:" + std::string(64, '0');
  f.binary_version = "1.2.3";
  if (extras != nullptr) f.extras = json::parse(extras).value();
  f.key_id = "ci-2025";
  return f;
}

}  // namespace novat
