// The registration plan of one `register` run: the registry endpoint and
// token, the per-target signed manifests loaded and cross-checked against the
// command line, the release's build hash, the file manifest of every
// file-tree target, the content shape, and the number of requests.
//
// The plan is built completely before any request exists, so a failure here
// leaves the registry untouched. Manifests are parsed but neither re-hashed
// nor verified: the build-manifest requests carry each file's bytes as read.
//
// Build hash (unless --build-hash replaces it), over the binaries map in
// ascending byte order of the target names:
//
//   "sha256:" + hex(SHA-256( name_1 ":" binary_hash_1 "\n"
//                            name_2 ":" binary_hash_2 "\n" ... ))
//
// Every entry ends with its line feed, the last one included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest/build_manifest.h"
#include "core/error.h"
#include "core/json/value.h"
#include "tool/cli/cli.h"

namespace novat::registry {

// The registry bearer token. Its bytes are overwritten when it is dropped;
// copying is deleted so that no stray copy outlives the plan.
class RegistryToken {
 public:
  explicit RegistryToken(std::string value) : value_(std::move(value)) {}
  ~RegistryToken();
  RegistryToken(const RegistryToken&) = delete;
  RegistryToken& operator=(const RegistryToken&) = delete;
  RegistryToken(RegistryToken&& other) noexcept;
  RegistryToken& operator=(RegistryToken&& other) noexcept;

  std::string_view value() const { return value_; }

 private:
  void wipe();
  std::string value_;
};

// One `--target name:path` entry with its manifest.
struct RegisterTarget {
  std::string name;
  std::string path;         // as given (raw bytes)
  BuildManifest manifest;   // parsed from `raw`
  std::string raw;          // the file's bytes exactly as read
};

// The file manifest of one target. The hash and the JSON object are present
// exactly for file-tree targets (extras that are an object with a
// "file_tree_hash" member); the count is 0 for every other target.
struct FileManifestInfo {
  std::optional<std::string> file_manifest_hash;  // "sha256:" + 64 hex digits
  std::uint64_t file_manifest_count = 0;
  std::optional<json::Value> file_manifest_json;  // {"files": ...}

  bool is_file_tree() const { return file_manifest_json.has_value(); }
};

struct RegistrationPlan {
  std::optional<RegistryToken> token;  // always present outside a dry run
  std::string base_url;                // as resolved; trailing "/" kept
  std::vector<RegisterTarget> targets;         // command-line order
  std::vector<FileManifestInfo> file_manifests;  // aligned with `targets`
  std::map<std::string, std::string> binaries;   // name -> binary_hash, byte order
  std::string build_hash;
  std::string content_shape;  // "file", "binary" or "mixed (F file, B binary)"
  std::uint64_t total_posts = 0;  // 2n + 1
};

// Builds the plan for `args` and its split targets: token (REGISTRY_ADMIN_TOKEN,
// required unless dry run), endpoint (--registry-url, else REGISTRY_URL), every
// manifest read, parsed and checked in command-line order, then the build
// hash, the file manifests and the content shape. The first failure is
// returned; messages name the target and the path (invalid UTF-8 shown as
// U+FFFD).
[[nodiscard]] Result<RegistrationPlan> plan_registration(const cli::Register& args,
                                                         const std::vector<cli::TargetPair>& targets);

// The binaries map of (name, binary_hash) pairs: one entry per name, the later
// pair on the command line winning.
[[nodiscard]] std::map<std::string, std::string> binaries_map(const std::vector<RegisterTarget>& targets);

// The derived build hash of a binaries map (see the top of this file). Fails
// when a name or binary hash holds a line feed or carriage return, which the
// line-per-entry form cannot represent.
[[nodiscard]] Result<std::string> derive_build_hash(const std::map<std::string, std::string>& binaries);

// The file manifest of the target `name` whose manifest has `extras`. Fails
// when file-tree extras lack "files", lack a usable "file_count", or disagree
// with the number of files.
[[nodiscard]] Result<FileManifestInfo> file_manifest_info(std::string_view name,
                                                          const std::optional<json::Value>& extras);

// "file", "binary" or "mixed (F file, B binary)" for the aligned file manifests.
[[nodiscard]] std::string content_shape(const std::vector<FileManifestInfo>& file_manifests);

// The dry-run preview text, every line ended by a line feed. Texts from the
// command line and the manifests are shown with control characters escaped
// (the modules with their own escapes), the registry URL with its password
// masked.
[[nodiscard]] std::string format_preview(const cli::Register& args, const RegistrationPlan& plan);

// Writes format_preview() to standard error.
void print_preview(const cli::Register& args, const RegistrationPlan& plan);

}  // namespace novat::registry
