// The README's "Use in CI" blocks, taken from the README as written (each
// marked by an HTML comment "<!-- ci-recipe: NAME -->" on the line before its
// fence) and run with bash, as a user pastes them: the gate must fail on
// every run that did not verify, and the recipe must run from start to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/process.h"
#include "tests/registry_server.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

// The marked shell blocks of the README, by name.
std::map<std::string, std::string> readme_blocks() {
  const std::string readme = read_file(fs::path(NOVAT_SOURCE_DIR) / "README.md");
  const std::string marker = "<!-- ci-recipe: ";
  std::map<std::string, std::string> blocks;
  for (std::size_t at = readme.find(marker); at != std::string::npos; at = readme.find(marker, at + 1)) {
    const std::size_t name_end = readme.find(" -->\n", at);
    const std::string name = readme.substr(at + marker.size(), name_end - at - marker.size());
    const std::string fence = " -->\n```sh\n";
    EXPECT_EQ(readme.compare(name_end, fence.size(), fence), 0) << name << ": no sh block after its marker";
    const std::size_t start = name_end + fence.size();
    const std::size_t end = readme.find("```\n", start);
    blocks[name] = readme.substr(start, end - start);
  }
  return blocks;
}

bool installed(const char* program) { return ::access(program, X_OK) == 0; }

// A user's machine: the tool on PATH as `novat-build-sign`, in a directory of
// its own, beside the usual programs. The test's paths hold no quote.
class ReadmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed("/usr/bin/jq")) GTEST_SKIP() << "jq is not installed (scripts/setup installs it)";
    blocks_ = readme_blocks();
    // A script by the tool's name that starts it (through the emulator in a
    // cross build).
    std::string script = "#!/bin/sh\nexec";
    for (const std::string& word : tool_command()) script += " '" + word + "'";
    script += " \"$@\"\n";
    fs::create_directory(bin_ / "bin");
    write_file(bin_ / "bin/novat-build-sign", script);
    fs::permissions(bin_ / "bin/novat-build-sign", fs::perms::owner_all);
  }

  // Runs `script` with bash in `dir`, with `env` beside PATH.
  RunResult bash(const std::string& script, const std::string& dir,
                 std::map<std::string, std::optional<std::string>> env = {}) const {
    RunOptions options;
    options.cwd = dir;
    options.env = std::move(env);
    options.env["PATH"] = bin_ / "bin" + ":/usr/bin:/bin";
    return run_program("/bin/bash", {"-c", script}, options);
  }

  const std::string& block(const std::string& name) {
    const auto it = blocks_.find(name);
    if (it == blocks_.end()) ADD_FAILURE() << "README has no block marked ci-recipe: " << name;
    return blocks_[name];
  }

  std::map<std::string, std::string> blocks_;
  TempDir bin_;
};

// The gate passes a manifest that verifies, and fails one edited after
// signing and a command line with a typo (on which verify prints no result
// but a usage error).
TEST_F(ReadmeTest, TheCiGateFailsEveryRunThatDidNotVerify) {
  TempDir dir;
  ASSERT_EQ(run_tool({"generate-keys", "-o", dir / "keys"}).exit_code, 0);
  const RunResult pub = run_tool({"pubkey", "--ed25519-seed", dir / "keys/ed25519.seed", "--mldsa-secret",
                                  dir / "keys/mldsa65.secret", "--key-id", "ci-runner-7"});
  ASSERT_EQ(pub.exit_code, 0) << pub.err;
  write_file(dir / "ci-runner-7.pub.json", pub.out);
  write_file(dir / "envoy", "the executable");
  const std::string manifest = dir / "x86_64-unknown-linux-gnu.json";
  const RunResult signed_ = run_tool({"sign", "--primitive", "envoy", "--build-id", "b-1", "--target",
                                      "x86_64-unknown-linux-gnu", "--binary-version", "1.0", "--binary",
                                      dir / "envoy", "--ed25519-seed", dir / "keys/ed25519.seed", "--mldsa-secret",
                                      dir / "keys/mldsa65.secret", "--key-id", "ci-runner-7", "-o", manifest});
  ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
  const std::string good = read_file(manifest);

  const std::string gate = block("gate");
  const RunResult passed = bash(gate, dir.path());
  EXPECT_EQ(passed.exit_code, 0) << passed.out << passed.err;

  std::string edited = good;
  edited.replace(edited.find("\"b-1\""), 5, "\"b-2\"");
  write_file(manifest, edited);
  const RunResult tampered = bash(gate, dir.path());
  EXPECT_NE(tampered.exit_code, 0) << tampered.out;
  write_file(manifest, good);

  std::string typo = gate;
  const std::size_t binary = typo.find("--binary ");
  ASSERT_NE(binary, std::string::npos) << gate;
  typo.replace(binary, 8, "--binray");
  const RunResult rejected = bash(typo, dir.path());
  EXPECT_NE(rejected.exit_code, 0) << rejected.out;
  EXPECT_NE(rejected.err.find("unexpected argument '--binray'"), std::string::npos) << rejected.err;
}

// The recipe from the keys to the consumer's gate, block after block in the
// README's order, in one working directory as a pipeline's jobs share it: the
// key ceremony's two Base64 lines become the secrets of the later jobs, two
// build jobs sign a target each, the release job registers both with the
// stand-in registry, and a consumer checks what it downloaded.
TEST_F(ReadmeTest, TheCiRecipeRunsAsWritten) {
  TempDir work;
  RegistryServer registry;
  registry.set_fallback({201, R"({"success":true,"message":"created","build_id":"b-1"})"});

  const RunResult keys = bash(block("keys"), work.path());
  ASSERT_EQ(keys.exit_code, 0) << keys.err;
  const std::size_t line_end = keys.out.find('\n');
  ASSERT_NE(line_end, std::string::npos) << keys.out;
  ASSERT_EQ(keys.out.find('\n', line_end + 1), keys.out.size() - 1) << keys.out;
  std::map<std::string, std::optional<std::string>> job{
      {"NOVAT_ED25519_SEED_B64", keys.out.substr(0, line_end)},
      {"NOVAT_MLDSA65_SECRET_B64", keys.out.substr(line_end + 1, keys.out.size() - line_end - 2)},
      {"GIT_SHA", "0123abcd"},
      {"VERSION", "2.7.10"},
  };
  EXPECT_FALSE(fs::exists(work / "ci-keys/ed25519.seed"));
  EXPECT_FALSE(fs::exists(work / "ci-keys/mldsa65.secret"));

  for (const std::string target : {"x86_64-unknown-linux-gnu", "aarch64-unknown-linux-gnu"}) {
    put_file(work / ("target/" + target + "/release/envoy"), "envoy for " + target);
    job["TARGET"] = target;
    const RunResult signed_ = bash(block("seeds") + block("sign"), work.path(), job);
    ASSERT_EQ(signed_.exit_code, 0) << target << ": " << signed_.err;
    EXPECT_TRUE(fs::exists(work / ("manifests/" + target + ".json"))) << target;
  }

  job.erase("TARGET");
  job["REGISTRY_URL"] = registry.base_url();
  job["REGISTRY_ADMIN_TOKEN"] = "release-token";
  job["CI_REPOSITORY_URL"] = "https://git.example.invalid/envoy";
  const RunResult registered = bash(block("seeds") + block("register"), work.path(), job);
  ASSERT_EQ(registered.exit_code, 0) << registered.err;
  EXPECT_NE(registered.err.find("OK: registered novat-envoy 2.7.10 (2 targets"), std::string::npos) << registered.err;
  // Two build rows, one binary manifest and two build manifests: only the
  // run without --dry-run sent anything.
  EXPECT_EQ(registry.requests().size(), 5u);

  TempDir consumer;
  fs::copy_file(work / "manifests/x86_64-unknown-linux-gnu.json", consumer / "x86_64-unknown-linux-gnu.json");
  fs::copy_file(work / "target/x86_64-unknown-linux-gnu/release/envoy", consumer / "envoy");
  fs::copy_file(work / "ci-runner-7.pub.json", consumer / "ci-runner-7.pub.json");
  for (const std::string name : {"verify", "gate"}) {
    const RunResult checked = bash(block(name), consumer.path());
    EXPECT_EQ(checked.exit_code, 0) << name << ": " << checked.out << checked.err;
  }
}

}  // namespace
}  // namespace novat::testing
