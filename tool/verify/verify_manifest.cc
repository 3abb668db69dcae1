#include "tool/verify/verify_manifest.h"

#include <utility>

#include <fmt/format.h>

#include "core/file_tree/file_hash.h"
#include "core/crypto/hash_text.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/text/display.h"
#include "core/manifest/manifest_payload.h"
#include "tool/verify/verify_display.h"

namespace novat {

Result<VerifiedManifest> verify_manifest(ManifestForCheck m, const PublicKeys& keys) {
  const ManifestSignature& sig = m.fields.signature;
  if (sig.classical_algorithm != kClassicalAlgorithm) {
    return fail(fmt::format("classical_algorithm is {}, expected {}", json::quoted(sig.classical_algorithm),
                            json::quoted(kClassicalAlgorithm)));
  }
  if (sig.pqc_algorithm != kPqcAlgorithm) {
    return fail(fmt::format("pqc_algorithm is {}, expected {}", json::quoted(sig.pqc_algorithm), json::quoted(kPqcAlgorithm)));
  }

  const std::string recomputed = sha256_text_of(m.extras ? std::string_view(*m.extras) : m.fields.binary_hash);
  if (recomputed != m.fields.manifest_hash) {
    return fail(fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}", display::value(m.fields.manifest_hash),
                            recomputed));
  }

  VerifiedManifest verified{std::move(m.fields), {}};
  // Room for the Ed25519 signature past P, so that P || ed is formed in place.
  verified.payload = signer_payload(verified.fields, std::move(m.extras), ed25519::kSignatureBytes);
  const ManifestSignature& signature = verified.fields.signature;
  if (Status st = check_hybrid_signature_in_place(keys, verified.payload.bytes, "signature.classical",
                                                  signature.classical, "signature.pqc", signature.pqc);
      !st) {
    return fail(std::move(st.error()));
  }
  return verified;
}

Status check_key_id(std::string_view what, std::string_view found, std::string_view expected) {
  if (found == expected) return {};
  return fail(fmt::format("key id mismatch: {} names {}, expected {}", what, json::quoted(found), json::quoted(expected)));
}

Status check_binary(std::string_view binary_hash, const std::string& binary_path) {
  Result<std::string> hash = hash_binary_file(binary_path);
  if (!hash) return fail(std::move(hash.error()));
  if (*hash == binary_hash) return {};
  return fail(fmt::format("binary hash mismatch: manifest has {}, {} hashes to {}", display::value(binary_hash),
                          display::path(binary_path), *hash));
}

}  // namespace novat
