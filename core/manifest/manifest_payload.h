// The byte forms of a build manifest that are hashed and signed, shared by the
// signer and the verifier.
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
// A verifier reads the manifest (read_build_manifest keeps a present
// "extras": null apart from an absent member), rebuilds X and P from its
// fields with the functions below, and checks ed over P and pqc over P || ed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/manifest/build_manifest.h"
#include "core/json/value.h"

namespace novat {

inline constexpr std::string_view kManifestSchemaVersion = "1.0";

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

// P laid out by a signer, with `spare` more bytes reserved past it so that
// P || ed can be formed in place without copying P. The extras' text X stands
// in P at [extras_at, extras_at + extras_size) (when there are extras), where
// a writer can take it from.
struct SignerPayload {
  std::string bytes;
  std::size_t extras_at = 0;
  std::size_t extras_size = 0;
  bool has_extras = false;

  std::optional<std::string_view> extras() const {
    if (!has_extras) return std::nullopt;
    return std::string_view(bytes).substr(extras_at, extras_size);
  }
};

// P with the extras given as their text X itself (nullopt: absent, written as
// null); manifest.extras is not read. X is moved in: when its block has room
// for the rest of P and the spare bytes, P is laid out in that same block, so
// a large X is never held twice.
[[nodiscard]] SignerPayload signer_payload(const BuildManifest& manifest, std::optional<std::string> extras_text,
                                           std::size_t spare);

}  // namespace novat
