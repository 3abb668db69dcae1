// Shared by the contribution and outbox tests: the contribution input they
// sign and the listing of an outbox folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/contribution/contribution_body.h"
#include "tests/support/openssl_reference.h"
#include "tests/support/scratch_files.h"

namespace novat::contribution_testing {

namespace fs = std::filesystem;

using testing::openssl_sha256_hex;
using testing::read_file;
using ScratchDir = testing::TempDir;

inline const std::vector<std::uint8_t> kEdSeed(32, 0x5a);
inline const std::vector<std::uint8_t> kMlSeed(32, 0xa5);
constexpr std::string_view kGeneratedAt = "2026-12-12T21:00:00.123456789+00:00";
inline const std::string kManifest = std::string("{\n  \"build_id\": \"release/1.2\",\n  \"generated_at\": \"") +
                              std::string(kGeneratedAt) + "\"\n}";

inline ContributionInput input_for(std::string manifest = kManifest) {
  return ContributionInput{
      .ed25519_seed = kEdSeed,
      .mldsa65_seed = kMlSeed,
      .key_id = "node-1",
      .target = "x86_64-unknown-linux-gnu",
      .binary_hash = "sha256:00ff",
      .build_id = "release/1.2",
      .binary_version = "1.2.3",
      .manifest_bytes = std::move(manifest),
      .on_behalf_of = "human-key-9",
      .delegation_ref = "grant-42",
  };
}

inline std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace novat::contribution_testing
