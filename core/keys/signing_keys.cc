#include "core/keys/signing_keys.h"

#include <utility>

#include <fmt/format.h>

#include "core/io/standard_streams.h"
#include "core/keys/pubkey_document.h"
#include "core/keys/seed_file.h"
#include "core/text/display.h"

namespace novat {
namespace {

Result<SeedFile> read_seed(const std::string& path, std::string_view read_context) {
  Result<SeedFile> seed = read_seed_file(path);
  if (!seed && !read_context.empty()) {
    return fail(wrap(fmt::format("{} {}", read_context, display::path(path)), std::move(seed.error())));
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
      display::path(path), which, ed25519_differs && mldsa65_differs ? "" : "s", keys.fingerprint_hex(),
      expected->fingerprint));
}

// A seed that gives no key: the command's own text for it, with the option
// and the file it came from as the cause.
Error rejected_seed(std::string_view parse_context, const Error& key_error, std::string_view option,
                    const std::string& path) {
  return Error(format_in(parse_context, key_error).message(),
               Error(fmt::format("the seed file {}, given by {}", display::path(path), option)));
}

// A seed file that others may read is used, but said so, as ssh says of a
// private key file that is too open.
void warn_if_readable_by_others(const SeedFile& seed, std::string_view option, const std::string& path) {
  if (!seed.regular_size || (seed.mode & 044) == 0) return;
  const std::string_view who = (seed.mode & 040) == 0  ? "others"
                               : (seed.mode & 04) == 0 ? "its group"
                                                       : "its group and others";
  io::write_stderr(fmt::format(
      "warning: seed file {} (given by {}) is readable by {}: mode {:04o}; keep it private to its owner (chmod 600)\n",
      display::path(path), option, who, seed.mode));
}

}  // namespace

Result<HybridKeyPair> load_signing_keys(const SeedPaths& paths, const SigningKeyWording& wording) {
  Result<SeedFile> ed25519_seed = read_seed(paths.ed25519_seed, wording.ed25519_read);
  if (!ed25519_seed) return fail(std::move(ed25519_seed.error()));
  Result<SeedFile> mldsa65_seed = read_seed(paths.mldsa_secret, wording.mldsa65_read);
  if (!mldsa65_seed) return fail(std::move(mldsa65_seed.error()));

  const std::span<const std::uint8_t> ed25519_bytes = ed25519_seed->bytes.span();
  Result<Ed25519SigningKey> ed25519 = ed25519_bytes.size() == ed25519::kSeedBytes
                                          ? Ed25519SigningKey::from_seed(ed25519_bytes)
                                          : fail(wrong_ed25519_seed_length(ed25519_seed->length_text()));
  if (!ed25519) {
    return fail(rejected_seed(wording.ed25519_parse, ed25519.error(), "--ed25519-seed", paths.ed25519_seed));
  }
  const std::span<const std::uint8_t> mldsa65_bytes = mldsa65_seed->bytes.span();
  Result<MlDsa65SigningKey> mldsa65 = mldsa65_bytes.size() == mldsa65::kSeedBytes
                                          ? MlDsa65SigningKey::from_seed(mldsa65_bytes)
                                          : fail(wrong_mldsa65_seed_length(mldsa65_seed->length_text()));
  if (!mldsa65) {
    return fail(rejected_seed(wording.mldsa65_parse, mldsa65.error(), "--mldsa-secret", paths.mldsa_secret));
  }
  HybridKeyPair keys(std::move(*ed25519), std::move(*mldsa65));
  if (paths.pubkey_json) {
    if (Status same = check_against_document(keys, *paths.pubkey_json); !same) return fail(std::move(same.error()));
  }
  warn_if_readable_by_others(*ed25519_seed, "--ed25519-seed", paths.ed25519_seed);
  warn_if_readable_by_others(*mldsa65_seed, "--mldsa-secret", paths.mldsa_secret);
  return keys;
}

}  // namespace novat
