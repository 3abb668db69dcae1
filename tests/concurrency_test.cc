// Runs of the built binary at the same time, and runs killed part way: what
// they leave on disk must always belong together. Each repeated test reports
// how many pairs or kills it ran and how many left an inconsistent state.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/crypto/sha2.h"
#include "core/json/reader.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/support/tool_keys.h"

extern char** environ;

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool has_temporary(const std::string& dir) {
  for (const std::string& n : names_in(dir)) {
    if (n.find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

// Starts the tool with `args` (output streams to /dev/null) and kills it with
// SIGKILL after `delay`, unless it ended before.
void run_and_kill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  std::vector<std::string> all = tool_command();
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// How long one run of `args` takes here, to spread kills over a whole run.
std::chrono::microseconds duration_of(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_tool(args).exit_code, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

class ConcurrencyTest : public ToolKeysTest {
 protected:
  static std::vector<std::string> sign_args(const std::string& build_id, const std::string& output) {
    return {"sign",           "--primitive",    "envoy",       "--build-id",     build_id,
            "--target",       "x86_64-linux",   "--binary-version", "1.0",      "--binary-hash",
            "sha256:00",      "--ed25519-seed", ed_seed(),     "--mldsa-secret", ml_seed(),
            "--key-id",       "ci-node",        "-o",          output,           "--on-behalf-of",
            "human-1",        "--delegation-ref", "grant-1"};
  }

  // Two runs started together.
  static std::pair<RunResult, RunResult> run_pair(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                                  const RunOptions& options) {
    RunResult ra;
    RunResult rb;
    std::thread first([&] { ra = run_tool(a, options); });
    std::thread second([&] { rb = run_tool(b, options); });
    first.join();
    second.join();
    return {ra, rb};
  }
};

const json::Value* member(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (std::string_view name : path) {
    if (at == nullptr || !at->is_object()) return nullptr;
    at = at->find(name);
  }
  return at;
}

// Build ids "release/1.2" and "release_1.2" share one outbox file name: of two
// runs started together exactly one may write it, and the other fails, so no
// build's contribution is silently dropped.
TEST_F(ConcurrencyTest, TwoBuildsSharingAnOutboxNameNeverBothSucceed) {
  constexpr int kPairs = 20;
  int lost = 0;
  for (int i = 0; i < kPairs; ++i) {
    TempDir dir;
    const auto [a, b] = run_pair(sign_args("release/1.2", dir / "a.json"), sign_args("release_1.2", dir / "b.json"),
                                 with_env({{"NOVAT_HOME", dir / "home"}}));
    if (a.exit_code == 0 && b.exit_code == 0) ++lost;
    ASSERT_NE(a.exit_code == 0, b.exit_code == 0) << a.err << b.err;
    const RunResult& loser = a.exit_code == 0 ? b : a;
    EXPECT_NE(loser.err.find("refusing to replace it"), std::string::npos) << loser.err;
    const json::Value file = json::parse(read_file(dir / "home/ceg/outbox/build_manifest_contribution/"
                                                          "release_1.2-x86_64-linux.json"))
                                 .value();
    const json::Value* build_id = member(file, {"body", "signed_envelope", "build", "build_id"});
    ASSERT_NE(build_id, nullptr);
    EXPECT_EQ(build_id->as_string(), a.exit_code == 0 ? "release/1.2" : "release_1.2");
    // The failed run wrote nothing: its manifest would have no contribution.
    EXPECT_EQ(fs::exists(dir / "a.json"), a.exit_code == 0);
    EXPECT_EQ(fs::exists(dir / "b.json"), b.exit_code == 0);
  }
  std::cout << "outbox name shared: " << kPairs << " pairs, " << lost << " lost a contribution\n";
  EXPECT_EQ(lost, 0);
}

// Two runs of one build at once, to one -o: the manifest on disk and the
// contribution in the outbox must come from the same run.
TEST_F(ConcurrencyTest, TheManifestAndItsContributionOnDiskAlwaysBelongTogether) {
  constexpr int kPairs = 20;
  TempDir dir;
  const std::string manifest = dir / "m.json";
  const std::string contribution = dir / "home/ceg/outbox/build_manifest_contribution/b-7-x86_64-linux.json";
  int mismatched = 0;
  for (int i = 0; i < kPairs; ++i) {
    const auto [a, b] = run_pair(sign_args("b-7", manifest), sign_args("b-7", manifest),
                                 with_env({{"NOVAT_HOME", dir / "home"}}));
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const json::Value file = json::parse(read_file(contribution)).value();
    const json::Value* hash = member(file, {"body", "signed_envelope", "build", "manifest_hash"});
    ASSERT_NE(hash, nullptr);
    if (hash->as_string() != hex_encode(sha256(std::string_view(read_file(manifest))))) ++mismatched;
  }
  std::cout << "same build at once: " << kPairs << " pairs, " << mismatched << " inconsistent\n";
  EXPECT_EQ(mismatched, 0);
  EXPECT_FALSE(has_temporary(dir.path()));
}

// A key set being replaced carries a marker; every command that reads its
// seeds refuses it and says how to recover, and generate-keys recovers.
TEST_F(ConcurrencyTest, AKeySetLeftHalfReplacedIsRefusedUntilGeneratedAgain) {
  TempDir dir;
  const std::string keys = dir / "keys";
  ASSERT_EQ(run_tool({"generate-keys", "-o", keys}).exit_code, 0);
  write_file(keys + "/generate-keys.incomplete", "");
  write_file(keys + "/.ed25519.seed.tmp-AbCdEf", "a seed of an earlier, killed run");
  const std::string refusal = "the key set in " + keys +
                              " is incomplete: generate-keys was stopped while replacing it, so its files may "
                              "belong to two different key pairs; run `novat-build-sign generate-keys "
                              "--output-dir " + keys + "` again and have the new public key approved";
  const std::vector<std::string> readers[] = {
      {"pubkey", "--ed25519-seed", keys + "/ed25519.seed", "--mldsa-secret", keys + "/mldsa65.secret", "--key-id",
       "k"},
      {"sign", "--primitive", "envoy", "--build-id", "b", "--target", "t", "--binary-version", "1", "--binary-hash",
       "sha256:00", "--ed25519-seed", keys + "/ed25519.seed", "--mldsa-secret", ed_seed(), "--key-id", "k"},
      {"sign", "--primitive", "envoy", "--build-id", "b", "--target", "t", "--binary-version", "1", "--binary-hash",
       "sha256:00", "--ed25519-seed", ed_seed(), "--mldsa-secret", keys + "/mldsa65.secret", "--key-id", "k"},
  };
  for (const auto& args : readers) {
    RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  RunResult again = run_tool({"generate-keys", "-o", keys});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("(its set was incomplete)"), std::string::npos) << again.err;
  EXPECT_EQ(names_in(keys), (std::vector<std::string>{"ed25519.pub", "ed25519.seed", "mldsa65.pub", "mldsa65.secret"}));
  EXPECT_EQ(run_tool(readers[0]).exit_code, 0);
}

// generate-keys into a directory that holds a pair says which files it
// replaced and which approved key is gone.
TEST_F(ConcurrencyTest, ReplacingAKeyPairNamesTheFilesAndTheFingerprintThatIsGone) {
  TempDir dir;
  const std::string keys = dir / "keys";
  ASSERT_EQ(run_tool({"generate-keys", "-o", keys}).exit_code, 0);
  RunResult old = run_tool({"pubkey", "--ed25519-seed", keys + "/ed25519.seed", "--mldsa-secret",
                            keys + "/mldsa65.secret", "--key-id", "k"});
  const std::string fingerprint =
      member(json::parse(old.out).value(), {"fingerprint_sha256"})->as_string();
  RunResult r = run_tool({"generate-keys", "-o", keys});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.err.ends_with("  mldsa65.pub    (1952B)\n"
                              "Replaced the previous key files in " + keys +
                              ": ed25519.seed, ed25519.pub, mldsa65.secret, mldsa65.pub\n"
                              "  the key pair that is gone had fingerprint " + fingerprint + "\n"))
      << r.err;
  // A fresh directory says nothing more than the five lines.
  r = run_tool({"generate-keys", "-o", dir / "fresh"});
  EXPECT_EQ(r.err.find("Replaced"), std::string::npos);
}

// What a killed run left under a temporary name is removed by the next run
// that writes the same file; a temporary file that a living run holds is not.
TEST_F(ConcurrencyTest, LeftoversOfKilledRunsAreRemovedAndLiveOnesKept) {
  TempDir dir;
  write_file(dir / ".m.json.tmp-Stale1", "partial");
  write_file(dir / ".m.json.tmp-Held22", "in progress");
  const int held = ::open((dir / ".m.json.tmp-Held22").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunResult r = run_tool(sign_args("b-1", dir / "m.json"), with_env({{"NOVAT_HOME", dir / "home"}}));
  ::close(held);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".m.json.tmp-Held22", "home", "m.json"}));
}

// generate-keys killed at random moments, over and over, into a directory
// with a key pair: after every kill the set is whole (the seeds give the
// public keys beside them) or refused by pubkey; a run after the last kill
// leaves no temporary file and no marker.
TEST_F(ConcurrencyTest, GenerateKeysKilledAnywhereLeavesAWholeSetOrARefusedOne) {
  constexpr int kKills = 40;
  TempDir dir;
  const std::string keys = dir / "keys";
  const std::vector<std::string> generate = {"generate-keys", "-o", keys};
  const auto span = duration_of(generate);
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> at(0, span.count() * 12 / 10);
  int whole = 0, refused = 0, inconsistent = 0;
  for (int i = 0; i < kKills; ++i) {
    run_and_kill(generate, std::chrono::microseconds(at(random)));
    RunResult r = run_tool({"pubkey", "--ed25519-seed", keys + "/ed25519.seed", "--mldsa-secret",
                            keys + "/mldsa65.secret", "--key-id", "k"});
    if (r.exit_code != 0) {
      if (r.err.find("is incomplete: generate-keys was stopped") != std::string::npos) {
        ++refused;
      } else {
        ++inconsistent;
        ADD_FAILURE() << r.err;
      }
      continue;
    }
    const json::Value doc = json::parse(r.out).value();
    const bool same = member(doc, {"ed25519_pubkey_b64"})->as_string() == base64_encode(bytes(read_file(keys + "/ed25519.pub"))) &&
                      member(doc, {"ml_dsa_65_pubkey_b64"})->as_string() == base64_encode(bytes(read_file(keys + "/mldsa65.pub")));
    same ? ++whole : ++inconsistent;
  }
  std::cout << "generate-keys killed: " << kKills << " runs, " << whole << " whole, " << refused << " refused, "
            << inconsistent << " inconsistent\n";
  EXPECT_EQ(inconsistent, 0);
  ASSERT_EQ(run_tool(generate).exit_code, 0);
  EXPECT_EQ(names_in(keys), (std::vector<std::string>{"ed25519.pub", "ed25519.seed", "mldsa65.pub", "mldsa65.secret"}));
}

// sign -o killed at random moments: the output is the previous manifest or a
// complete new one, and the next run leaves no temporary file.
TEST_F(ConcurrencyTest, SignKilledAnywhereLeavesAWholeManifestAndTheNextRunCleansUp) {
  constexpr int kKills = 40;
  TempDir dir;
  const std::string out = dir / "m.json";
  std::vector<std::string> sign = sign_args("b-2", out);
  sign.resize(sign.size() - 4);  // no contribution
  const auto span = duration_of(sign);
  std::mt19937 random(54321);
  std::uniform_int_distribution<long> at(0, span.count() * 12 / 10);
  int partial = 0;
  for (int i = 0; i < kKills; ++i) {
    run_and_kill(sign, std::chrono::microseconds(at(random)));
    if (!json::parse(read_file(out))) ++partial;
  }
  std::cout << "sign -o killed: " << kKills << " runs, " << partial << " partial manifests\n";
  EXPECT_EQ(partial, 0);
  ASSERT_EQ(run_tool(sign).exit_code, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"m.json"});
}

}  // namespace
}  // namespace novat::testing
