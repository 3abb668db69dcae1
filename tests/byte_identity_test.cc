// The same inputs, keys and signing time give the same bytes on every
// processor and on every ML-DSA-65 kernel set: one fixed set of signing runs
// (every hash source, a contribution, the register payloads of a dry run)
// whose every output is compared with the bytes committed in
// tests/data/byte-identity. The x86_64 and arm64 test runs both check against
// them, so a byte that differs between the two builds fails one of the runs.
//
// The inputs hold what tends to differ between platforms: names beyond ASCII
// (sorted as bytes, whatever the signedness of char), numbers at the edges of
// binary64 and of 64-bit integers, control characters to escape.
//
// Each run also leaves its outputs in byte-identity/ under the build folder
// (the tests' working directory): after an intended change of an output,
// review `diff -r build/asan/byte-identity tests/data/byte-identity` and copy
// the new bytes over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/mldsa65/kernels.h"
#include "core/keys/signing_keys.h"
#include "tests/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scratch_files.h"
#include "tool/register/registration_plan.h"
#include "tool/register/registry_payloads.h"
#include "tool/sign/sign_command.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(NOVAT_TEST_DATA_DIR) / "byte-identity";
// Where each run leaves what it made, relative to the build folder.
const fs::path kMade = "byte-identity";

// 2026-03-14T09:26:53.123456789+00:00
constexpr UtcTime kSigningTime{1773480413, 123'456'789};

const std::string kBuildId = "build-2026.03-é";
const std::string kVersion = "4.0.0-rc.1+ü";
const std::string kKeyId = "ci-runner-é7";

std::string bytes_from(int first, int step, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>((first + step * static_cast<int>(i * i)) & 0xFF);
  return out;
}

// Extras with numbers at the edges of what the writer formats, and member
// names whose order depends on comparing bytes as unsigned.
constexpr const char* kExtras = R"({
  "z": [1e2, 0.1, -2.5e-300, 5e-324, 1.7976931348623157e308, -0.0, 18446744073709551615, -9223372036854775808],
  "\u00e9": "\u00fc\ud83d\ude00",
  "a": {"\u0001": "\u007f", "\u0080": "\u2028"},
  "": null,
  "Z": true,
  "zz": [false, "\"\\/\b\f\n\r\t"]
})";

constexpr const char* kFunctionManifest = R"({
  "version": "1", "target": "riscv64gc-unknown-linux-gnu", "binary_hash": "sha256:0123abcd",
  "binary_version": "4.0.0-rc.1+ü", "generated_at": "2025-01-01T00:00:00Z",
  "functions": {
    "0x2000": {"name": "b", "offset": 8192, "size": 18446744073709551615, "hash": "hb", "first_bytes": ""},
    "0x1000": {"name": "a", "offset": 4096, "size": 16, "hash": "ha", "first_bytes": "f30f1efa"},
    "é": {"name": "\u00e9t\u00e9", "offset": 0, "size": 1, "hash": "h\u00e9"},
    "Z": {"name": "Z", "offset": 9007199254740993, "size": 2, "hash": "hz"}
  },
  "manifest_hash": "m",
  "signature": {"classical": "", "classical_algorithm": "", "pqc": "", "pqc_algorithm": "", "key_id": ""},
  "metadata": {"exec_segment_vaddr": 4194304, "text_section_offset": 4096, "text_section_vaddr": 4198400}
})";

class ByteIdentity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    in_ = new TempDir;
    write_file(*in_ / "ed25519.seed", bytes_from(1, 7, 32));
    write_file(*in_ / "mldsa65.secret", bytes_from(0xA0, 3, 32));
    std::string binary = "\x7f" "ELF";
    binary += bytes_from(0, 1, 8192);
    write_file(*in_ / "app", binary);
    write_file(*in_ / "extras.json", kExtras);
    write_file(*in_ / "fm.json", kFunctionManifest);
    const std::string root = *in_ / "tree";
    put_file(root + "/a.txt", "alpha");
    put_file(root + "/Z.txt", "");
    put_file(root + "/é/ü.txt", std::string(70'000, 'u'));
    put_file(root + "/z/ß", std::string("\0\xff", 2));
    put_file(root + "/src/node_modules/dep.js", "left out");
    put_file(root + "/src/out.gz", "left out");
    put_file(root + "/src/.hidden/x", "x");
    fs::create_symlink("../a.txt", root + "/src/link");
    put_file(*in_ / "extra-hashes.json", R"({"secrets/ké": "sha256:)" + std::string(64, 'F') +
                                               R"(", "Z": "sha256:)" + std::string(64, '0') + R"("})");
  }
  static void TearDownTestSuite() {
    delete in_;
    in_ = nullptr;
  }

  static inline TempDir* in_ = nullptr;
};

cli::Sign sign_args(const TempDir& in, const std::string& target, const std::string& out) {
  cli::Sign s;
  s.primitive = "envoy";
  s.build_id = kBuildId;
  s.target = target;
  s.binary_version = kVersion;
  s.ed25519_seed = in / "ed25519.seed";
  s.mldsa_secret = in / "mldsa65.secret";
  s.key_id = kKeyId;
  s.output = out;
  return s;
}

// Every output of the fixed runs, by the name of its file in the golden folder.
std::map<std::string, std::string> sign_everything(const TempDir& in, const TempDir& work) {
  std::map<std::string, std::string> made;
  const auto clock = [] { return kSigningTime; };
  const auto sign = [&](cli::Sign args, const std::string& name) {
    const Status s = run_sign(args, clock);
    EXPECT_TRUE(s) << name << ": " << (s ? "" : s.error().message());
    if (s) made[name] = read_file(work / name);
  };

  // --binary with extras, and the contribution it drops into the outbox.
  cli::Sign binary = sign_args(in, "x86_64-unknown-linux-gnu", work / "binary.json");
  binary.binary = in / "app";
  binary.extras = in / "extras.json";
  binary.on_behalf_of = "human-key-ü9";
  binary.delegation_ref = "grant-42";
  {
    const ScopedEnv home("NOVAT_HOME", work / "novat");
    sign(binary, "binary.json");
  }
  std::vector<fs::path> outbox;
  for (const auto& entry : fs::recursive_directory_iterator(work / "novat")) {
    if (entry.is_regular_file()) outbox.push_back(entry.path());
  }
  EXPECT_EQ(outbox.size(), 1u);
  if (!outbox.empty()) made["contribution.json"] = read_file(outbox.front());

  cli::Sign build_hash = sign_args(in, "aarch64-unknown-linux-gnu", work / "build-hash.json");
  build_hash.binary_hash = "sha256:" + std::string(64, 'a');
  sign(build_hash, "build-hash.json");

  cli::Sign tree = sign_args(in, "système-z", work / "tree.json");
  tree.tree = in / "tree";
  tree.tree_exempt_dir = {"node_modules"};
  tree.tree_exempt_ext = {"gz"};
  tree.tree_extra_hashes_file = in / "extra-hashes.json";
  sign(tree, "tree.json");

  cli::Sign function_level = sign_args(in, "riscv64gc-unknown-linux-gnu", work / "manifest-from.json");
  function_level.manifest_from = in / "fm.json";
  sign(function_level, "manifest-from.json");

  // The register payloads of those four targets, as a dry run plans them.
  cli::Register reg;
  reg.project = "novat-envoy";
  reg.binary_version = kVersion;
  reg.build_id = kBuildId;
  reg.source_repo = "https://example.invalid/envoy.git";
  reg.source_commit = "0123456789abcdef0123456789abcdef01234567";
  reg.modules = {"core", "é-module", "Z"};
  reg.notes = "release ñ\ttabbed";
  reg.ed25519_seed = in / "ed25519.seed";
  reg.mldsa_secret = in / "mldsa65.secret";
  reg.key_id = kKeyId;
  reg.registry_url = "https://ci:secret@registry.invalid/v1/";
  reg.dry_run = true;
  const std::vector<cli::TargetPair> targets = {
      {"x86_64-unknown-linux-gnu", work / "binary.json"},
      {"aarch64-unknown-linux-gnu", work / "build-hash.json"},
      {"système-z", work / "tree.json"},
      {"riscv64gc-unknown-linux-gnu", work / "manifest-from.json"},
  };
  for (const cli::TargetPair& t : targets) reg.target.push_back(t.name + ":" + t.path);
  Result<registry::RegistrationPlan> plan = registry::plan_registration(reg, targets);
  EXPECT_TRUE(plan) << (plan ? "" : plan.error().message());
  if (!plan) return made;
  Result<HybridKeyPair> keys =
      load_signing_keys(
          {.ed25519_seed = reg.ed25519_seed, .mldsa_secret = reg.mldsa_secret, .pubkey_json = std::nullopt},
          kRegisterKeyWording);
  EXPECT_TRUE(keys);
  if (!keys) return made;
  std::string payloads = registry::format_preview(reg, *plan);
  for (std::size_t i = 0; i < plan->targets.size(); ++i) {
    const std::string canonical = registry::canonical_build_bytes(reg, *plan, i);
    Result<registry::BuildSignature> signature = registry::sign_canonical_build(*keys, canonical);
    EXPECT_TRUE(signature);
    if (!signature) continue;
    payloads += "CanonicalBuild " + plan->targets[i].name + "\n" + canonical + "\n";
    payloads += "BuildsRow " + plan->targets[i].name + "\n" + registry::builds_row_bytes(reg, *plan, i, *signature) + "\n";
  }
  payloads += "BinaryManifestPayload\n" + registry::binary_manifest_payload_bytes(reg, *plan, kSigningTime) + "\n";
  made["register-payloads.txt"] = payloads;
  return made;
}

void expect_golden(const std::map<std::string, std::string>& made) {
  for (const auto& [name, bytes] : made) {
    EXPECT_TRUE(read_file(kGolden / name) == bytes)
        << name << " differs from " << (kGolden / name).string() << "; this run's bytes are in "
        << fs::absolute(kMade / name).string();
  }
  std::size_t golden_files = 0;
  for (const auto& entry : fs::directory_iterator(kGolden)) golden_files += entry.path().filename() != "SOURCE.md";
  EXPECT_EQ(golden_files, made.size() + 2) << "every committed output is made (pubkey.json, dry-run.txt too)";
}

void keep(const std::map<std::string, std::string>& made) {
  fs::create_directories(kMade);
  for (const auto& [name, bytes] : made) write_file(kMade / name, bytes);
}

TEST_F(ByteIdentity, SigningGivesTheCommittedBytesOnEveryKernelSet) {
  bool kept = false;
  for (mldsa65::Kernels k : mldsa65::kAllKernels) {
    if (!mldsa65::kernels_available(k)) continue;
    SCOPED_TRACE(mldsa65::kernels_name(k));
    mldsa65::force_kernels(k);
    TempDir work;
    const std::map<std::string, std::string> made = sign_everything(*in_, work);
    mldsa65::force_kernels(std::nullopt);
    if (!kept) keep(made);
    kept = true;
    expect_golden(made);
  }
}

// The built binary itself: the public-key document of the fixed seeds, and the
// preview of a dry run over the committed manifests.
TEST_F(ByteIdentity, TheBinaryPrintsTheCommittedPubkeyAndDryRun) {
  const RunResult pubkey = run_tool({"pubkey", "--ed25519-seed", *in_ / "ed25519.seed", "--mldsa-secret",
                                     *in_ / "mldsa65.secret", "--key-id", kKeyId});
  ASSERT_EQ(pubkey.exit_code, 0) << pubkey.err;

  std::vector<std::string> args = {"register", "--project", "novat-envoy", "--binary-version", kVersion,
                                   "--build-id", kBuildId, "--ed25519-seed", *in_ / "ed25519.seed",
                                   "--mldsa-secret", *in_ / "mldsa65.secret", "--key-id", kKeyId,
                                   "--registry-url", "https://ci:secret@registry.invalid/v1/", "--dry-run"};
  for (const char* t : {"x86_64-unknown-linux-gnu:binary.json", "aarch64-unknown-linux-gnu:build-hash.json",
                        "système-z:tree.json", "riscv64gc-unknown-linux-gnu:manifest-from.json"}) {
    args.insert(args.end(), {"--target", t});
  }
  RunOptions in_golden;
  in_golden.cwd = kGolden;
  const RunResult dry_run = run_tool(args, in_golden);
  ASSERT_EQ(dry_run.exit_code, 0) << dry_run.err;
  EXPECT_EQ(dry_run.out, "");

  const std::map<std::string, std::string> made = {{"pubkey.json", pubkey.out}, {"dry-run.txt", dry_run.err}};
  keep(made);
  for (const auto& [name, bytes] : made) {
    EXPECT_TRUE(read_file(kGolden / name) == bytes) << name << " differs; this run's bytes are in "
                                                    << fs::absolute(kMade / name).string();
  }
}

}  // namespace
}  // namespace novat::testing
