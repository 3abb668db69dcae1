#include "core/keys/signing_keys.h"

#include <utility>

#include <fmt/format.h>

#include "core/keys/pubkey_document.h"
#include "core/keys/seed_file.h"
#include "core/text/path_text.h"

namespace novat {
namespace {

Result<SecretBytes> read_seed(const std::string& path, std::string_view read_context) {
  Result<SecretBytes> seed = read_seed_file(path);
  if (!seed && !read_context.empty()) {
    return fail(wrap(fmt::format("{} {}", read_context, path_text(path)), std::move(seed.error())));
  }
  return seed;
}

// The keys must be exactly those of the document at `path`.
Status check_against_document(const HybridKeyPair& keys, const std::string& path) {
  Result<PublicKeys> expected = read_pubkey_document(path);
  if (!expected) return fail(std::move(expected.error()));
  const bool ed25519_differs = keys.ed25519_public_key() != expected->ed25519;
  const bool mldsa65_differs = keys.mldsa65_public_key() != expected->mldsa65;
  if (!ed25519_differs && !mldsa65_differs) return {};
  const std::string_view which = !mldsa65_differs  ? "the Ed25519 public key"
                                 : !ed25519_differs ? "the ML-DSA-65 public key"
                                                    : "both public keys";
  return fail(fmt::format(
      "refusing to sign: the seed files do not derive the keys of the pubkey document {}: {} differ{} (seeds: "
      "fingerprint {}; document: fingerprint {})",
      path_text(path), which, ed25519_differs && mldsa65_differs ? "" : "s", keys.fingerprint_hex(),
      expected->fingerprint));
}

}  // namespace

Result<HybridKeyPair> load_signing_keys(const SeedPaths& paths, const SigningKeyWording& wording) {
  Result<SecretBytes> ed25519_seed = read_seed(paths.ed25519_seed, wording.ed25519_read);
  if (!ed25519_seed) return fail(std::move(ed25519_seed.error()));
  Result<SecretBytes> mldsa65_seed = read_seed(paths.mldsa_secret, wording.mldsa65_read);
  if (!mldsa65_seed) return fail(std::move(mldsa65_seed.error()));

  Result<Ed25519SigningKey> ed25519 = Ed25519SigningKey::from_seed(ed25519_seed->span());
  if (!ed25519) return fail(format_in(wording.ed25519_parse, ed25519.error()));
  Result<MlDsa65SigningKey> mldsa65 = MlDsa65SigningKey::from_seed(mldsa65_seed->span());
  if (!mldsa65) return fail(format_in(wording.mldsa65_parse, mldsa65.error()));
  HybridKeyPair keys(std::move(*ed25519), std::move(*mldsa65));
  if (paths.pubkey_json) {
    if (Status same = check_against_document(keys, *paths.pubkey_json); !same) return fail(std::move(same.error()));
  }
  return keys;
}

}  // namespace novat
