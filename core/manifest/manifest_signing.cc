#include "core/manifest/manifest_signing.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/allocation_guard.h"
#include "core/crypto/base64.h"
#include "core/crypto/hash_text.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/helper_threads.h"
#include "core/json/writer.h"

namespace novat {
namespace {

// Signs P by the bound rule (P || ed is formed in the room reserved after P)
// and fills in the signature block.
Status sign_payload(const HybridKeyPair& keys, std::string& payload, ManifestSignature& out) {
  Result<HybridSignature> signature = keys.sign_in_place(payload);
  if (!signature) return fail(format_in("Ed25519 sign", signature.error()));
  out.classical = base64_encode(signature->ed25519);
  out.classical_algorithm = std::string(kClassicalAlgorithm);
  out.pqc = base64_encode(signature->ml_dsa_65);
  out.pqc_algorithm = std::string(kPqcAlgorithm);
  return {};
}

}  // namespace

Status SignedManifest::write(const std::function<Status(std::string_view)>& put) const {
  return guarded([&]() -> Status { return write_signed_manifest(manifest, payload.extras(), put); });
}

Result<std::string> SignedManifest::text() const {
  return guarded([&]() -> Result<std::string> { return write_signed_manifest(manifest, payload.extras()); });
}

Result<ManifestSigning> ManifestSigning::prepare(ManifestFields fields, const HybridKeyPair& keys,
                                                 const UtcClock& clock) {
  return guarded([&]() -> Result<ManifestSigning> {
    BuildManifest m;
    m.manifest_schema_version = std::string(kManifestSchemaVersion);
    m.primitive = std::move(fields.primitive);
    m.build_id = std::move(fields.build_id);
    m.target = std::move(fields.target);
    m.binary_hash = std::move(fields.binary_hash);
    m.binary_version = std::move(fields.binary_version);
    m.generated_at = format_generated_at(clock());
    std::optional<std::string> x;
    if (fields.extras) x = std::move(*fields.extras).take_text();
    m.manifest_hash = sha256_text_of(x ? std::string_view(*x) : std::string_view(m.binary_hash));
    m.signature.key_id = std::move(fields.key_id);
    // P, with room reserved for P || ed.
    SignerPayload payload = signer_payload(m, std::move(x), ed25519::kSignatureBytes);
    return ManifestSigning(std::move(m), std::move(payload), keys);
  });
}

Result<SignedManifest> ManifestSigning::sign() && {
  return guarded([&]() -> Result<SignedManifest> {
    if (Status s = sign_payload(*keys_, payload_.bytes, manifest_.signature); !s) return fail(std::move(s.error()));
    return SignedManifest{std::move(manifest_), std::move(payload_)};
  });
}

Status ManifestSigning::sign_and_write(const std::function<Status(std::string_view)>& put) {
  return guarded([&]() -> Status {
    // The signer only appends past P (in the room reserved) and takes it
    // back, so the extras inside P stay readable while it runs.
    const std::optional<std::string_view> extras = payload_.extras();
    ManifestSignature signature = manifest_.signature;
    const auto sign = [&] {
      signed_ = guarded([&]() -> Status { return sign_payload(*keys_, payload_.bytes, signature); });
    };
    std::optional<std::jthread> signer = try_start_thread(sign);
    if (!signer) sign();

    // The text before the extras holds no signature; without extras, all of
    // the text waits for it.
    Status written;
    if (extras) {
      written = put(manifest_text(manifest_, true).before_extras);
      if (written) written = json::write_pretty_compact_pieces(*extras, 1, kManifestPieceBytes, put);
    }
    signer.reset();  // joins
    if (!signed_) return signed_;
    if (!written) return written;
    manifest_.signature = std::move(signature);
    const ManifestText text = manifest_text(manifest_, extras.has_value());
    return put(extras ? text.after_extras : text.before_extras);
  });
}

}  // namespace novat
