// For tests: a manifest signed in one call, through the one way the signer
// offers (ManifestSigning), as the record or as its whole written text.
#pragma once

#include <string>
#include <utility>

#include "core/manifest/manifest_signing.h"

namespace novat {

// The complete signed record, its extras filled in from `fields`.
inline Result<BuildManifest> sign_manifest(const ManifestFields& fields, const HybridKeyPair& keys,
                                           const UtcClock& clock = utc_now) {
  Result<ManifestSigning> signing = ManifestSigning::prepare(fields, keys, clock);
  if (!signing) return fail(std::move(signing.error()));
  Result<SignedManifest> m = std::move(*signing).sign();
  if (!m) return fail(std::move(m.error()));
  if (fields.extras) m->manifest.extras = fields.extras->to_value();
  return std::move(m->manifest);
}

// The pretty JSON text the sign command writes (no final line break).
inline Result<std::string> build_signed_manifest(ManifestFields fields, const HybridKeyPair& keys,
                                                 const UtcClock& clock = utc_now) {
  Result<ManifestSigning> signing = ManifestSigning::prepare(std::move(fields), keys, clock);
  if (!signing) return fail(std::move(signing.error()));
  Result<SignedManifest> m = std::move(*signing).sign();
  if (!m) return fail(std::move(m.error()));
  return m->text();
}

}  // namespace novat
