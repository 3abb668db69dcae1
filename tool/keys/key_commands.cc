#include "tool/keys/key_commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/io/bounded_read.h"
#include "core/io/directories.h"
#include "core/io/fd.h"
#include "core/io/paths.h"
#include "core/keys/key_set_marker.h"
#include "core/io/replace_file.h"
#include "core/io/standard_streams.h"
#include "core/text/display.h"
#include "core/keys/pubkey_document.h"
#include "core/keys/signing_keys.h"

namespace novat {
namespace {

// Seed files are private whatever the umask; public files follow it.
constexpr io::FileMode kSecretFileMode{0600, true};
constexpr io::FileMode kPublicFileMode{0666, false};
// Directories this command creates hold seeds: owner only.
constexpr unsigned kKeyDirMode = 0700;


Error key_file_error(const std::string& path, Error os_error) {
  return wrap(fmt::format("write key file {}", display::path(path)), std::move(os_error));
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> bytes_of(const SecretArray<kSeedBytes>& seed) { return seed.span(); }

constexpr const char* kKeyFileNames[] = {"ed25519.seed", "ed25519.pub", "mldsa65.secret", "mldsa65.pub"};

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The first `N` bytes of the regular file at `path`, when it holds exactly that
// many (links are not followed).
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> public_key_file(const std::string& path) {
  Result<std::optional<std::string>> text = io::read_regular_file_if_small(path, N);
  if (!text || !*text || (*text)->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy((*text)->begin(), (*text)->end(), out.begin());
  return out;
}

// What stood in the key directory before this run: the key files there and the
// fingerprint of their public keys, so that the run can say which approved key
// it replaces.
struct PreviousKeys {
  std::vector<std::string> names;
  std::optional<std::string> fingerprint;
};

PreviousKeys previous_keys(const std::string& dir) {
  PreviousKeys out;
  for (const char* name : kKeyFileNames) {
    if (exists(io::join_path(dir, name))) out.names.emplace_back(name);
  }
  const auto ed = public_key_file<ed25519::kPublicKeyBytes>(io::join_path(dir, "ed25519.pub"));
  const auto ml = public_key_file<mldsa65::kPublicKeyBytes>(io::join_path(dir, "mldsa65.pub"));
  if (ed && ml) out.fingerprint = make_public_keys(*ed, *ml).fingerprint;
  return out;
}

// The key directory, locked against other runs of this command until dropped.
Result<io::Fd> lock_key_directory(const std::string& dir) {
  Result<io::Fd> fd = io::open_file(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return fd;
  if (::flock(fd->get(), LOCK_EX) != 0) return fail(os_error(errno));
  return fd;
}

// Writes the marker of a key set being replaced, flushed to disk with its
// directory entry, unless it is there already (an earlier run was stopped).
// Returns whether this run made it.
Result<bool> put_marker(const std::string& dir) {
  const std::string marker = io::join_path(dir, kIncompleteKeySetMarker);
  if (exists(marker)) return false;
  Result<io::Fd> fd = io::open_file(marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (!fd) return fail(std::move(fd.error()));
  if (Status s = io::write_all(fd->get(),
                               "generate-keys was replacing the key files in this directory. While this file is "
                               "here they may belong to two different key pairs, and no command uses them: run "
                               "generate-keys again.\n");
      !s) {
    return fail(std::move(s.error()));
  }
  if (::fsync(fd->get()) != 0) return fail(os_error(errno));
  if (Status s = fd->close(); !s) return fail(std::move(s.error()));
  if (Result<io::Fd> d = io::open_file(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY)) (void)::fsync(d->get());
  return true;
}

void remove_marker(const std::string& dir) {
  ::unlink(io::join_path(dir, kIncompleteKeySetMarker).c_str());
  if (Result<io::Fd> d = io::open_file(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY)) (void)::fsync(d->get());
}

}  // namespace

Status run_generate_keys(const cli::GenerateKeys& args) {
  const std::string& dir = args.output_dir;
  if (Status s = io::create_directories(dir, kKeyDirMode); !s) return fail(wrap(fmt::format("create output dir {}", display::path(dir)), s.error()));

  // Both seeds are drawn and both keys derived before any file is written.
  Result<SecretArray<kSeedBytes>> ed_seed = fresh_seed();
  if (!ed_seed) return fail(wrap("draw Ed25519 seed from the random source", ed_seed.error()));
  Result<SecretArray<kSeedBytes>> ml_seed = fresh_seed();
  if (!ml_seed) return fail(wrap("draw ML-DSA-65 seed from the random source", ml_seed.error()));
  Result<HybridKeyPair> pair =
      HybridKeyPair::from_seeds_in(bytes_of(*ed_seed), bytes_of(*ml_seed), "Ed25519 seed", "ML-DSA-65 seed");
  if (!pair) return fail(pair.error());

  // One run at a time replaces the set. A marker beside the files stands from
  // before the first rename until after the last, so a run stopped in between
  // leaves a set that every command reading its seeds refuses; a run stopped
  // before leaves the previous set, and temporary files that the next run
  // removes.
  Result<io::Fd> lock = lock_key_directory(dir);
  if (!lock) return fail(wrap(fmt::format("create output dir {}", display::path(dir)), lock.error()));
  const PreviousKeys previous = previous_keys(dir);
  const bool was_incomplete = exists(io::join_path(dir, kIncompleteKeySetMarker));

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
    const std::string path = io::join_path(dir, f.name);
    Result<io::StagedFile> file = io::StagedFile::write(path, text_of(f.content), f.mode);
    if (!file) {
      return fail(key_file_error(path, std::move(file.error())));
    }
    staged.push_back(std::move(*file));
  }
  ed_seed->wipe();
  ml_seed->wipe();
  Result<bool> marked = put_marker(dir);
  if (!marked) return fail(key_file_error(io::join_path(dir, kIncompleteKeySetMarker), marked.error()));
  if (auto committed = io::commit_together(staged); !committed) {
    // The renames done were exchanged back, so the previous set stands again.
    if (*marked) remove_marker(dir);
    return fail(key_file_error(staged[committed.error().index].final_path(), std::move(committed.error().error)));
  }
  remove_marker(dir);

  io::write_stderr(fmt::format(
      "Generated keypair in {}\n"
      "  ed25519.seed   (32B, mode 0600)\n"
      "  ed25519.pub    (32B)\n"
      "  mldsa65.secret ({}B, mode 0600)\n"
      "  mldsa65.pub    ({}B)\n",
      display::path(dir), kSeedBytes, mldsa65::kPublicKeyBytes));
  if (!previous.names.empty()) {
    std::string names;
    for (const std::string& name : previous.names) names += (names.empty() ? "" : ", ") + name;
    io::write_stderr(fmt::format("Replaced the previous key files in {}: {}\n", display::path(dir), names));
    io::write_stderr(previous.fingerprint
                         ? fmt::format("  the key pair that is gone had fingerprint {}{}\n", *previous.fingerprint,
                                       was_incomplete ? " (its set was incomplete)" : "")
                         : std::string("  the fingerprint of the key pair that is gone is unknown: its public key "
                                       "files were missing or damaged\n"));
  }
  return {};
}

Status run_pubkey(const cli::Pubkey& args) {
  Result<HybridKeyPair> pair =
      load_signing_keys(
      {.ed25519_seed = args.ed25519_seed, .mldsa_secret = args.mldsa_secret, .pubkey_json = std::nullopt},
      kPubkeyKeyWording);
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
