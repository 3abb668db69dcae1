#include "tool/key_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/hybrid_key_pair.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/path_text.h"
#include "core/seed_file.h"

namespace novat {
namespace {

constexpr mode_t kSecretFileMode = 0600;
constexpr mode_t kPublicFileMode = 0666;  // the umask narrows it

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: creates `path` and its missing parents with mode 0777 (minus the
// umask). An existing directory is fine; anything else in the way fails with
// the operating system's error.
Status create_dir_all(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty() && parent != path) {
      if (Status s = create_dir_all(parent); !s) return s;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  if (is_directory(path)) return {};
  return fail(os_error(err));
}

// Writes `content` to `path`, creating it with `mode` (minus the umask) or
// truncating an existing file. For a secret file the permission bits are set
// to exactly `mode` before the first byte is written, so an existing file that
// others could read is narrowed first.
Status write_key_file(const std::string& path, std::span<const std::uint8_t> content, mode_t mode, bool secret) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  if (secret && ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

// Writes all of `text` to standard output; a failed write (a closed pipe, a
// full disk) is the operating system's error.
Status write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    const int errnum = errno;
    std::clearerr(stdout);
    return fail(os_error(errnum));
  }
  return {};
}

// Diagnostics on standard error are best effort.
void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::span<const std::uint8_t> bytes_of(const SecretArray<kSeedBytes>& seed) { return seed.span(); }

}  // namespace

Status run_generate_keys(const cli::GenerateKeys& args) {
  const std::string& dir = args.output_dir;
  if (Status s = create_dir_all(dir); !s) return fail(wrap(fmt::format("create output dir {}", path_text(dir)), s.error()));

  // Both seeds are drawn and both keys derived before any file is written.
  Result<SecretArray<kSeedBytes>> ed_seed = fresh_seed();
  if (!ed_seed) return fail(wrap("draw Ed25519 seed from the random source", ed_seed.error()));
  Result<SecretArray<kSeedBytes>> ml_seed = fresh_seed();
  if (!ml_seed) return fail(wrap("draw ML-DSA-65 seed from the random source", ml_seed.error()));
  Result<HybridKeyPair> pair =
      HybridKeyPair::from_seeds_with_prefixes(bytes_of(*ed_seed), bytes_of(*ml_seed), "Ed25519 seed: ", "ML-DSA-65 seed: ");
  if (!pair) return fail(pair.error());

  if (Status s = write_key_file(join(dir, "ed25519.seed"), bytes_of(*ed_seed), kSecretFileMode, true); !s) return s;
  if (Status s = write_key_file(join(dir, "ed25519.pub"), pair->ed25519_public_key(), kPublicFileMode, false); !s) {
    return s;
  }
  if (Status s = write_key_file(join(dir, "mldsa65.secret"), bytes_of(*ml_seed), kSecretFileMode, true); !s) return s;
  if (Status s = write_key_file(join(dir, "mldsa65.pub"), pair->mldsa65_public_key(), kPublicFileMode, false); !s) {
    return s;
  }
  ed_seed->wipe();
  ml_seed->wipe();

  write_stderr(fmt::format(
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
      HybridKeyPair::from_seeds_with_prefixes(ed_seed->span(), ml_seed->span(), "Ed25519 seed: ", "ML-DSA-65 seed: ");
  ed_seed->wipe();
  ml_seed->wipe();
  if (!pair) return fail(pair.error());

  const std::string ed_b64 = base64_encode(pair->ed25519_public_key());
  const std::string ml_b64 = base64_encode(pair->mldsa65_public_key());
  const std::string fingerprint = pair->fingerprint_hex();

  const json::Value document = json::Object{
      {"algorithms", json::Object{{"classical", "Ed25519"}, {"pqc", "ML-DSA-65"}}},
      {"delegation_scope", "infra:attest"},
      {"ed25519_pubkey_b64", ed_b64},
      {"fingerprint_sha256", fingerprint},
      {"identity_type", "node"},
      {"key_id", args.key_id},
      {"ml_dsa_65_pubkey_b64", ml_b64},
  };
  if (Status s = write_stdout(json::pretty_json(document) + "\n"); !s) return s;

  write_stderr(fmt::format(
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
