#include "core/keys/signing_keys.h"

#include <utility>

#include <fmt/format.h>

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
  return HybridKeyPair(std::move(*ed25519), std::move(*mldsa65));
}

}  // namespace novat
