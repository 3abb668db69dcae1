#include "tool/keys/key_commands.h"

#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/io/directories.h"
#include "core/io/replace_file.h"
#include "core/io/standard_streams.h"
#include "core/text/path_text.h"
#include "core/keys/pubkey_document.h"
#include "core/keys/seed_file.h"

namespace novat {
namespace {

// Seed files are private whatever the umask; public files follow it.
constexpr io::FileMode kSecretFileMode{0600, true};
constexpr io::FileMode kPublicFileMode{0666, false};
// Directories this command creates hold seeds: owner only.
constexpr unsigned kKeyDirMode = 0700;

Error key_file_error(const std::string& path, Error os_error) {
  return wrap(fmt::format("write key file {}", path_text(path)), std::move(os_error));
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

std::span<const std::uint8_t> bytes_of(const SecretArray<kSeedBytes>& seed) { return seed.span(); }

}  // namespace

Status run_generate_keys(const cli::GenerateKeys& args) {
  const std::string& dir = args.output_dir;
  if (Status s = io::create_directories(dir, kKeyDirMode); !s) return fail(wrap(fmt::format("create output dir {}", path_text(dir)), s.error()));

  // Both seeds are drawn and both keys derived before any file is written.
  Result<SecretArray<kSeedBytes>> ed_seed = fresh_seed();
  if (!ed_seed) return fail(wrap("draw Ed25519 seed from the random source", ed_seed.error()));
  Result<SecretArray<kSeedBytes>> ml_seed = fresh_seed();
  if (!ml_seed) return fail(wrap("draw ML-DSA-65 seed from the random source", ml_seed.error()));
  Result<HybridKeyPair> pair =
      HybridKeyPair::from_seeds_in(bytes_of(*ed_seed), bytes_of(*ml_seed), "Ed25519 seed", "ML-DSA-65 seed");
  if (!pair) return fail(pair.error());

  // Every file is complete on disk under a temporary name before any final
  // name changes; then all four are renamed into place together.
  const struct {
    const char* name;
    std::span<const std::uint8_t> content;
    io::FileMode mode;
  } files[] = {
      {"ed25519.seed", bytes_of(*ed_seed), kSecretFileMode},
      {"ed25519.pub", pair->ed25519_public_key(), kPublicFileMode},
      {"mldsa65.secret", bytes_of(*ml_seed), kSecretFileMode},
      {"mldsa65.pub", pair->mldsa65_public_key(), kPublicFileMode},
  };
  std::vector<io::StagedFile> staged;
  staged.reserve(std::size(files));
  for (const auto& f : files) {
    const std::string path = join(dir, f.name);
    Result<io::StagedFile> file = io::StagedFile::write(path, text_of(f.content), f.mode);
    if (!file) return fail(key_file_error(path, std::move(file.error())));
    staged.push_back(std::move(*file));
  }
  ed_seed->wipe();
  ml_seed->wipe();
  if (auto committed = io::commit_together(staged); !committed) {
    return fail(key_file_error(staged[committed.error().index].final_path(), std::move(committed.error().error)));
  }

  io::write_stderr(fmt::format(
      "Generated keypair in {}\n"
      "  ed25519.seed   (32B, mode 0600)\n"
      "  ed25519.pub    (32B)\n"
      "  mldsa65.secret ({}B, mode 0600)\n"
      "  mldsa65.pub    ({}B)\n",
      path_text(dir), kSeedBytes, mldsa65::kPublicKeyBytes));
  return {};
}

Status run_pubkey(const cli::Pubkey& args) {
  Result<SecretBytes> ed_seed = read_seed_file(args.ed25519_seed);
  if (!ed_seed) return fail(ed_seed.error());
  Result<SecretBytes> ml_seed = read_seed_file(args.mldsa_secret);
  if (!ml_seed) return fail(ml_seed.error());

  Result<HybridKeyPair> pair =
      HybridKeyPair::from_seeds_in(ed_seed->span(), ml_seed->span(), "Ed25519 seed", "ML-DSA-65 seed");
  ed_seed->wipe();
  ml_seed->wipe();
  if (!pair) return fail(pair.error());

  const PublicKeys keys = make_public_keys(pair->ed25519_public_key(), pair->mldsa65_public_key());
  if (Status s = io::write_stdout(write_pubkey_document(keys, args.key_id) + "\n"); !s) return s;

  const std::string ed_b64 = base64_encode(keys.ed25519);
  const std::string ml_b64 = base64_encode(keys.mldsa65);
  const std::string& fingerprint = keys.fingerprint;
  io::write_stderr(fmt::format(
      "\n── bless this CI keypair ──\n"
      "key_id: {}\n"
      "signing_ed25519: {}\n"
      "signing_ml_dsa_65: {}\n"
      "fingerprint: {}\n"
      "scope: infra:attest\n",
      args.key_id, ed_b64, ml_b64, fingerprint));
  return {};
}

}  // namespace novat
