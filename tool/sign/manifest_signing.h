// Completing a build manifest: the signing time, the manifest hash, the exact
// bytes that are signed, and the bound hybrid signature over them.
//
// Hash input X (manifest_hash = "sha256:" + hex SHA-256 of X):
//   extras present (a JSON null included)  the sorted compact form of extras
//   extras absent                          the binary_hash text's UTF-8 bytes
//
// Signed payload P: the unsigned manifest as compact JSON, members in the
// record's own order (not sorted), no whitespace, no signature block, and
// absent extras written as null:
//
//   {"manifest_schema_version":"1.0","primitive":<"name" | {"other":"name"}>,
//    "build_id":"..","target":"..","binary_hash":"..","binary_version":"..",
//    "generated_at":"..","manifest_hash":"..","extras":<X | null>}
//
// Signatures (the bound rule of HybridKeyPair):
//   ed  = Ed25519(P)          64 bytes  -> signature.classical (Base64)
//   pqc = ML-DSA-65(P || ed)  3309 bytes -> signature.pqc (Base64)
//
// A verifier re-reads the manifest, rebuilds X and P from its fields with the
// functions below, and checks ed over P and pqc over P || ed. Note that
// read_build_manifest() reads "extras": null as no extras, while X and P tell
// the two apart; a verifier takes `extras` from the document itself
// (json::parse(text)->find("extras"), present null included).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/build_manifest.h"
#include "core/error.h"
#include "core/json/value.h"
#include "core/json/value_compact.h"

namespace novat {

inline constexpr std::string_view kManifestSchemaVersion = "1.0";
inline constexpr std::string_view kClassicalAlgorithm = "Ed25519";
inline constexpr std::string_view kPqcAlgorithm = "ML-DSA-65";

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

// The hash input X described above.
[[nodiscard]] std::string manifest_hash_input(std::string_view binary_hash,
                                              const std::optional<json::Value>& extras);

// "sha256:" and the 64 lower-case hex digits of SHA-256(X).
[[nodiscard]] std::string compute_manifest_hash(std::string_view binary_hash,
                                                const std::optional<json::Value>& extras);

// The signed payload P of `manifest`: every field except `signature`, in the
// layout above. Fields are taken as they stand (nothing is recomputed), so a
// verifier can rebuild P from a manifest it has read.
[[nodiscard]] std::string signed_payload(const BuildManifest& manifest);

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
