// Completing a build manifest: the signing time, the manifest hash, the exact
// bytes that are signed, and the bound hybrid signature over them. The hash
// input, the signed payload and the algorithm labels are the manifest's own
// byte forms (core/manifest_payload.h), which a verifier rebuilds the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/build_manifest.h"
#include "core/manifest_payload.h"
#include "core/error.h"
#include "core/json/value.h"
#include "core/json/value_compact.h"

namespace novat {

// What the sign command gathers for one manifest.
struct ManifestFields {
  Primitive primitive;
  std::string build_id;
  std::string target;
  std::string binary_hash;
  std::string binary_version;
  // A present JSON null counts as present. Held as sorted compact text, the
  // form that is hashed, signed and laid out in the written manifest; a
  // json::Value can be assigned.
  std::optional<json::CompactValue> extras;
  std::string key_id;
};

// The source of the signing time; utc_now() in the tool, a fixed time in tests.
using UtcClock = std::function<UtcTime()>;

// Stamps generated_at from `clock`, computes manifest_hash, builds P, derives
// the Ed25519 key and then the ML-DSA-65 key from the seed bytes and signs P by
// the bound rule. Returns the complete record. Failures, each one message:
//   "Ed25519 seed parse: <key error>"    (e.g. "... must be 32 bytes, got 31")
//   "ML-DSA-65 seed parse: <key error>"
//   "Ed25519 sign: <error>"
// The seeds stay owned by the caller; the derived keys are wiped before
// returning. Reads and writes nothing.
[[nodiscard]] Result<BuildManifest> sign_manifest(const ManifestFields& fields,
                                                  std::span<const std::uint8_t> ed25519_seed,
                                                  std::span<const std::uint8_t> mldsa65_seed,
                                                  const UtcClock& clock = utc_now);

// sign_manifest(), then the written form of the record: the pretty JSON text
// the sign command emits (no final line break). The extras are never copied:
// their compact text is hashed and signed where it stands and the written
// form is laid out from it. Running out of memory is the error
// "out of memory".
[[nodiscard]] Result<std::string> build_signed_manifest(const ManifestFields& fields,
                                                        std::span<const std::uint8_t> ed25519_seed,
                                                        std::span<const std::uint8_t> mldsa65_seed,
                                                        const UtcClock& clock = utc_now);

}  // namespace novat
