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

#include "core/manifest/build_manifest.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/manifest/manifest_payload.h"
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

// A signed manifest ready to be written: the record, whose extras are not
// filled in, and the signed payload, which holds the extras' text.
struct SignedManifest {
  BuildManifest manifest;
  SignerPayload payload;

  // The written form of the record: the pretty JSON text the sign command
  // emits (no final line break), handed to `put` piece by piece (the extras
  // laid out a block at a time). Returns the first failure `put` reports;
  // running out of memory is the error "out of memory".
  [[nodiscard]] Status write(const std::function<Status(std::string_view)>& put) const;
  // The same text whole.
  [[nodiscard]] Result<std::string> text() const;
};

// sign_manifest() for writing. The extras' text is moved out of `fields`
// into the signed payload and hashed, signed and laid out from there, never
// copied. Running out of memory is the error "out of memory".
[[nodiscard]] Result<SignedManifest> sign_for_writing(ManifestFields fields,
                                                      std::span<const std::uint8_t> ed25519_seed,
                                                      std::span<const std::uint8_t> mldsa65_seed,
                                                      const UtcClock& clock = utc_now);

// A manifest laid out and keyed, to be signed while it is written out: the
// signature is made on a helper thread while the text before it (the fields
// and the laid-out extras) is handed over, and the signature block follows
// once it is made. Without a helper thread the signature is made first.
//
//   Result<ManifestSigning> signing = ManifestSigning::prepare(fields, ed, ml);
//   Status s = signing->sign_and_write(put);   // put: to a staged file
class ManifestSigning {
 public:
  // Stamps generated_at, computes manifest_hash, lays out P (the extras'
  // text moved in) and derives the keys. Failures: the seed parse errors of
  // sign_manifest().
  [[nodiscard]] static Result<ManifestSigning> prepare(ManifestFields fields, std::span<const std::uint8_t> ed25519_seed,
                                                       std::span<const std::uint8_t> mldsa65_seed,
                                                       const UtcClock& clock = utc_now);

  // Signs, without writing anything.
  [[nodiscard]] Result<SignedManifest> sign() &&;

  // Signs and hands the written form (as SignedManifest::write) to `put`.
  // Once. A signing failure comes after pieces already handed over, so `put`
  // must go to an output that is kept only on success. Returns the first
  // failure; signing_error() tells whether it was the signature's.
  [[nodiscard]] Status sign_and_write(const std::function<Status(std::string_view)>& put);
  const Error* signing_error() const { return signed_ ? nullptr : &signed_.error(); }

 private:
  ManifestSigning(BuildManifest manifest, SignerPayload payload, HybridKeyPair keys)
      : manifest_(std::move(manifest)), payload_(std::move(payload)), keys_(std::move(keys)) {}

  BuildManifest manifest_;
  SignerPayload payload_;
  HybridKeyPair keys_;
  Status signed_;
};

// sign_for_writing(), then the whole written text.
[[nodiscard]] Result<std::string> build_signed_manifest(ManifestFields fields,
                                                        std::span<const std::uint8_t> ed25519_seed,
                                                        std::span<const std::uint8_t> mldsa65_seed,
                                                        const UtcClock& clock = utc_now);

}  // namespace novat
