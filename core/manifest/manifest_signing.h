// Completing a build manifest: the signing time, the manifest hash, the exact
// bytes that are signed, and the bound hybrid signature over them. The hash
// input, the signed payload and the algorithm labels are the manifest's own
// byte forms (core/manifest/manifest_payload.h), which a verifier rebuilds the same way.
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

// The one way to sign a manifest: prepare() stamps generated_at from the
// clock, computes manifest_hash and lays out the signed payload P; then either
// sign() makes the bound hybrid signature over P and returns the record to
// write, or sign_and_write() makes it on a helper thread while the text before
// it (the fields and the laid-out extras) is handed over, the signature block
// following once it is made (without a helper thread it is made first). The
// keys come from load_signing_keys() (core/keys/signing_keys.h), which words
// a rejected seed. Nothing is read or written but what `put` is given.
//
//   Result<ManifestSigning> signing = ManifestSigning::prepare(fields, keys);
//   Result<SignedManifest> whole = std::move(*signing).sign();
// or, into a staged file:
//   Status s = signing->sign_and_write(put);
class ManifestSigning {
 public:
  // Stamps generated_at, computes manifest_hash and lays out P (the extras'
  // text moved in). `keys` is borrowed: it must outlive the ManifestSigning.
  // Running out of memory is the error "out of memory".
  [[nodiscard]] static Result<ManifestSigning> prepare(ManifestFields fields, const HybridKeyPair& keys,
                                                       const UtcClock& clock = utc_now);

  // Signs, without writing anything. Failure: "Ed25519 sign: <error>";
  // running out of memory is the error "out of memory".
  [[nodiscard]] Result<SignedManifest> sign() &&;

  // Signs and hands the written form (as SignedManifest::write) to `put`.
  // Once. A signing failure comes after pieces already handed over, so `put`
  // must go to an output that is kept only on success. Returns the first
  // failure; signing_error() tells whether it was the signature's.
  [[nodiscard]] Status sign_and_write(const std::function<Status(std::string_view)>& put);
  const Error* signing_error() const { return signed_ ? nullptr : &signed_.error(); }

 private:
  ManifestSigning(BuildManifest manifest, SignerPayload payload, const HybridKeyPair& keys)
      : manifest_(std::move(manifest)), payload_(std::move(payload)), keys_(&keys) {}

  BuildManifest manifest_;
  SignerPayload payload_;
  const HybridKeyPair* keys_;  // borrowed
  Status signed_;
};

}  // namespace novat
