#include "tool/verify/verify_manifest.h"

#include <utility>

#include <fmt/format.h>

#include "core/file_tree/file_hash.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/strict_check.h"
#include "core/text/path_text.h"
#include "core/manifest/manifest_payload.h"
#include "tool/verify/verify_display.h"

namespace novat {

Result<BuildManifest> read_manifest_for_check(std::string_view text) {
  if (Status st = json::check_signed_document(text, kManifestMaxDepth); !st) return fail(std::move(st.error()));
  return read_build_manifest(text);
}

Status verify_manifest(const BuildManifest& m, const PublicKeys& keys) {
  const ManifestSignature& sig = m.signature;
  if (sig.classical_algorithm != kClassicalAlgorithm) {
    return fail(fmt::format("classical_algorithm is {}, expected {}", quoted(sig.classical_algorithm),
                            quoted(kClassicalAlgorithm)));
  }
  if (sig.pqc_algorithm != kPqcAlgorithm) {
    return fail(fmt::format("pqc_algorithm is {}, expected {}", quoted(sig.pqc_algorithm), quoted(kPqcAlgorithm)));
  }

  const std::string recomputed = compute_manifest_hash(m.binary_hash, m.extras);
  if (recomputed != m.manifest_hash) {
    return fail(fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}", printable(m.manifest_hash),
                            recomputed));
  }

  const std::string payload = signed_payload(m);
  return check_hybrid_signature(keys, payload, "signature.classical", sig.classical, "signature.pqc", sig.pqc);
}

Status check_key_id(std::string_view what, std::string_view found, std::string_view expected) {
  if (found == expected) return {};
  return fail(fmt::format("key id mismatch: {} names {}, expected {}", what, quoted(found), quoted(expected)));
}

Status check_binary(std::string_view binary_hash, const std::string& binary_path) {
  Result<std::string> hash = hash_binary_file(binary_path);
  if (!hash) return fail(std::move(hash.error()));
  if (*hash == binary_hash) return {};
  return fail(fmt::format("binary hash mismatch: manifest has {}, {} hashes to {}", printable(binary_hash),
                          path_text(binary_path), *hash));
}

}  // namespace novat
