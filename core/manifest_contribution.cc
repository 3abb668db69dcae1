#include "core/manifest_contribution.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto/random.h"
#include "core/crypto/sha2.h"
#include "core/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/path_text.h"
#include "core/self_at_login.h"

namespace novat {
namespace {

AttestationError outbox_io(int errnum) {
  return AttestationError::integrity_check(fmt::format("CEG outbox io: {}", os_error_text(errnum)));
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// `base` joined with the relative `name`: an empty base gives `name` alone, and
// no second "/" is added after a base that ends in one.
std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return fmt::format("{}{}", base, name);
  return fmt::format("{}/{}", base, name);
}

// The manifest's generated_at string, or nothing when the bytes are not a JSON
// object with a string member of that name.
std::optional<std::string> generated_at_of(std::string_view manifest_bytes) {
  Result<json::Value> manifest = json::parse(manifest_bytes);
  if (!manifest) return std::nullopt;
  const json::Value* generated_at = manifest->find("generated_at");
  if (generated_at == nullptr || !generated_at->is_string()) return std::nullopt;
  return generated_at->as_string();
}

// The number of bytes in the UTF-8 character that starts with `lead`, for
// text already known to be well-formed.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// An open descriptor, closed on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and returns close()'s errno, or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempRandomChars = 6;
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on Linux file systems

// Creates a new file ".<name>.tmp-XXXXXX" in `dir` with O_EXCL, retrying on
// a name clash. Returns its path and descriptor.
AttestationResult<std::pair<std::string, int>> create_temp_file(const std::string& dir, std::string_view name) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Keep the temporary name within NAME_MAX even when the final name is close to it.
  const std::size_t room = kMaxNameBytes - 1 - kTempMarker.size() - kTempRandomChars;
  const std::string_view stem = name.substr(0, std::min(name.size(), room));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, kTempRandomChars> noise{};
    if (Status st = fill_random(noise); !st) {
      return std::unexpected(
          AttestationError::integrity_check(fmt::format("CEG outbox io: {}", st.error().message())));
    }
    std::string suffix;
    for (std::uint8_t b : noise) suffix += kAlphabet[b % kAlphabet.size()];
    const std::string path = join(dir, fmt::format(".{}{}{}", stem, kTempMarker, suffix));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{path, fd};
    if (errno != EEXIST) return std::unexpected(outbox_io(errno));
  }
  return std::unexpected(outbox_io(EEXIST));
}

// Writes all of `data`, resuming after partial writes and interruptions.
// Returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Flushes the directory entry of a completed rename. Best effort: the file is
// already complete and in place, so a failure here is not reported.
void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

json::Value BuildManifestContribution::to_json() const {
  return json::Object{
      {"attestation_type", "scores"},
      {"attesting_key_id", attesting_key_id},
      {"build", json::Object{
                    {"binary_hash", binary_hash},
                    {"binary_version", binary_version},
                    {"build_id", build_id},
                    {"manifest_hash", manifest_hash},
                    {"target", target},
                }},
      {"delegation_ref", delegation_ref},
      {"delegation_scope", "infra:attest"},
      {"dimension", fmt::format("provenance:build_manifest:{}", target)},
      {"on_behalf_of", on_behalf_of},
      {"score", 1},
      {"signed_at", signed_at},
      {"subject_key_ids", json::Array{build_id}},
  };
}

std::string CegSignedObject::to_pretty_json() const {
  json::Writer w(json::Writer::Style::kPretty);
  w.begin_object();
  w.key("schema").string(kCegSchema);
  w.key("kind").string(kContributionKind);
  w.key("key_id").string(key_id);
  w.key("created_at").string(created_at);
  w.key("body").begin_object();
  w.key("ed25519_signature_base64").string(ed25519_signature_base64);
  w.key("mldsa65_signature_base64").string(mldsa65_signature_base64);
  w.key("signed_envelope").value(signed_envelope);
  w.end_object();
  w.end_object();
  return std::move(w).take();
}

Result<CegSignedObject> sign_contribution(const ContributionInput& input) {
  Result<HybridKeyPair> keys = HybridKeyPair::from_seeds_with_prefixes(
      input.ed25519_seed, input.mldsa65_seed, "pipeline Ed25519 seed: ", "pipeline ML-DSA-65 seed: ");
  if (!keys) return fail(std::move(keys.error()));
  const SelfAtLoginSigner signer(input.key_id, std::move(*keys));

  const std::string manifest_hash = sha256_hex(input.manifest_bytes);
  std::optional<std::string> generated_at = generated_at_of(input.manifest_bytes);
  if (!generated_at) return fail("signed manifest has no generated_at");

  const BuildManifestContribution body{
      .attesting_key_id = signer.key_id(),
      .binary_hash = input.binary_hash,
      .binary_version = input.binary_version,
      .build_id = input.build_id,
      .manifest_hash = manifest_hash,
      .target = input.target,
      .delegation_ref = input.delegation_ref,
      .on_behalf_of = input.on_behalf_of,
      .signed_at = *generated_at,
  };
  AttestationResult<SignedJsonValue> signed_body = signer.sign_json(body.to_json());
  if (!signed_body) return fail(signed_body.error().with_prefix("sign manifest contribution: "));

  return CegSignedObject{
      .key_id = signer.key_id(),
      .created_at = std::move(*generated_at),
      .ed25519_signature_base64 = std::move(signed_body->ed25519_signature_base64),
      .mldsa65_signature_base64 = std::move(signed_body->mldsa65_signature_base64),
      .signed_envelope = std::move(signed_body->value),
  };
}

OutboxEnvironment OutboxEnvironment::from_process() {
  return {env_value("NOVAT_HOME"), env_value("HOME"), env_value("USERPROFILE")};
}

std::string outbox_root(const OutboxEnvironment& env) {
  if (env.novat_home && !env.novat_home->empty()) return *env.novat_home;
  if (env.home) return join(*env.home, "novat");
  if (env.userprofile) return join(*env.userprofile, "novat");
  return join(".", "novat");
}

std::string outbox_component(std::string_view text) {
  // Ill-formed pieces become one U+FFFD each first, so that below every
  // non-ASCII character is a well-formed sequence.
  const std::string well_formed = path_text(text);
  std::string out;
  out.reserve(well_formed.size());
  for (std::size_t i = 0; i < well_formed.size();) {
    const auto c = static_cast<unsigned char>(well_formed[i]);
    out += keeps(c) ? static_cast<char>(c) : '_';
    i += utf8_length(c);
  }
  return out;
}

std::string contribution_path(std::string_view root, std::string_view build_id, std::string_view target) {
  const std::string outbox = join(join(join(root, "ceg"), "outbox"), outbox_component(kContributionKind));
  return join(outbox, fmt::format("{}.json", outbox_component(fmt::format("{}-{}", build_id, target))));
}

AttestationResult<void> write_outbox_file(const std::string& path, std::string_view contents) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);

  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(outbox_io(ec.value()));
  }

  AttestationResult<std::pair<std::string, int>> temp = create_temp_file(dir, name);
  if (!temp) return std::unexpected(std::move(temp.error()));
  const std::string& temp_path = temp->first;
  Fd fd(temp->second);

  int err = write_all(fd.get(), contents);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (const int close_err = fd.close(); err == 0) err = close_err;
  if (err == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp_path.c_str());
    return std::unexpected(outbox_io(err));
  }
  sync_directory(dir);
  return {};
}

Result<std::string> write_contribution(const ContributionInput& input, std::string_view root) {
  Result<CegSignedObject> object = sign_contribution(input);
  if (!object) return fail(std::move(object.error()));
  std::string path = contribution_path(root, input.build_id, input.target);
  if (AttestationResult<void> written = write_outbox_file(path, object->to_pretty_json()); !written) {
    return fail(written.error().with_prefix("write CEG outbox: "));
  }
  return path;
}

Status emit_contribution(const ContributionInput& input) {
  Result<std::string> path = write_contribution(input, outbox_root(OutboxEnvironment::from_process()));
  if (!path) return fail(std::move(path.error()));
  fmt::print(stderr, "CC-native manifest Contribution \u2192 {}\n", path_text(*path));
  return {};
}

}  // namespace novat
