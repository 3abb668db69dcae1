// `sign` run as the built binary: the manifest on standard output or in a
// file, verified from its text alone with the public keys, and the error
// reports of each failing step.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/manifest/build_manifest.h"
#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "tests/process.h"
#include "tests/support/openssl_reference.h"
#include "tests/support/scratch_files.h"
#include "tests/support/tool_keys.h"
#include "core/manifest/manifest_signing.h"

namespace novat::testing {
namespace {

class SignTest : public ToolKeysTest {
 protected:
  // The required options, then `extra`.
  static std::vector<std::string> sign_args(const std::vector<std::string>& extra,
                                            const std::string& primitive = "envoy") {
    std::vector<std::string> args = {"sign",           "--primitive",     primitive,     "--build-id",
                                     "b-9",            "--target",        "x86_64-unknown-linux-gnu",
                                     "--binary-version", "2.0.1",         "--ed25519-seed", ed_seed(),
                                     "--mldsa-secret", ml_seed(),        "--key-id",    "ci-node"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Checks `text` the way an outside verifier would: read the fields, see
  // whether an "extras" member is present, recompute the manifest hash,
  // rebuild the signed payload and check both signatures with the public key
  // files. Returns the manifest read.
  static BuildManifest verify_from_text(const std::string& text) {
    BuildManifest m = read_build_manifest(text).value();
    const json::Value document = json::parse(text).value();
    if (const json::Value* extras = document.find("extras")) m.extras = *extras;
    EXPECT_EQ(compute_manifest_hash(m.binary_hash, m.extras), m.manifest_hash);
    const std::string ed_pub = read_file(*keys_ / "ed25519.pub");
    const std::string ml_pub = read_file(*keys_ / "mldsa65.pub");
    const std::string payload = signed_payload(m);
    const auto bytes = [](const std::string& s) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    EXPECT_TRUE(verify_hybrid(bytes(ed_pub), bytes(ml_pub), bytes(payload),
                              base64_decode(m.signature.classical).value(), base64_decode(m.signature.pqc).value()));
    EXPECT_EQ(m.signature.classical_algorithm, "Ed25519");
    EXPECT_EQ(m.signature.pqc_algorithm, "ML-DSA-65");
    EXPECT_EQ(m.signature.key_id, "ci-node");
    return m;
  }
};

TEST_F(SignTest, BinaryManifestOnStandardOutputVerifiesFromItsTextAlone) {
  TempDir tmp;
  std::string binary(300'000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + (i >> 11));
  write_file(tmp / "app", binary);

  RunResult r = run_tool(sign_args({"--binary", tmp / "app"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '}');  // no final line break
  EXPECT_EQ(r.out.find("\"extras\""), std::string::npos);

  const BuildManifest m = verify_from_text(r.out);
  EXPECT_EQ(m.binary_hash, sha256_text(binary));
  EXPECT_EQ(m.manifest_hash, sha256_text(m.binary_hash));
  EXPECT_EQ(m.primitive, primitive_from_text("envoy"));
  EXPECT_EQ(m.build_id, "b-9");
  EXPECT_EQ(m.binary_version, "2.0.1");
  EXPECT_EQ(m.generated_at.substr(m.generated_at.size() - 6), "+00:00");
}

TEST_F(SignTest, EachSimpleSourceAndExtrasKindSignsAndVerifies) {
  TempDir tmp;
  write_file(tmp / "empty", "");
  write_file(tmp / "null.json", "null");
  write_file(tmp / "ba.json", "{\"b\": 1, \"a\": \"x\"}\n");
  write_file(tmp / "array.json", "[1.0, \"two\", 18446744073709551615]");
  struct Case {
    std::vector<std::string> extra;
    std::string primitive;
    std::string binary_hash;
    std::string fragment;  // expected somewhere in the text
  };
  const Case cases[] = {
      {{"--binary", tmp / "empty"}, "warden",
       "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "\"primitive\": \"warden\",\n"},
      {{"--binary-hash", ""}, "envoy", "", "\"binary_hash\": \"\",\n"},
      {{"--binary-hash", "MD5:Not-Checked"}, "Warden", "MD5:Not-Checked",
       "\"primitive\": {\n    \"other\": \"Warden\"\n  },\n"},
      {{"--binary-hash", "h", "--extras", tmp / "null.json"}, "", "h",
       "\"manifest_hash\": \"sha256:74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b\",\n"
       "  \"extras\": null,\n"},
      {{"--binary-hash", "h", "--extras", tmp / "ba.json"}, "ledger", "h",
       "\"extras\": {\n    \"a\": \"x\",\n    \"b\": 1\n  },\n"},
      {{"--binary-hash", "h", "--extras", tmp / "array.json"}, "optic", "h",
       "\"extras\": [\n    1.0,\n    \"two\",\n    18446744073709551615\n  ],\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_tool(sign_args(c.extra, c.primitive));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.fragment), std::string::npos) << r.out;
    const BuildManifest m = verify_from_text(r.out);
    EXPECT_EQ(m.binary_hash, c.binary_hash);
    EXPECT_EQ(m.primitive, primitive_from_text(c.primitive));
  }
}

// Everything but the time and the signatures made from it.
std::string without_time(std::string text) {
  for (const char* member : {"\"generated_at\": \"", "\"classical\": \"", "\"pqc\": \""}) {
    const std::size_t start = text.find(member) + std::string(member).size();
    text.erase(start, text.find('"', start) - start);
  }
  return text;
}

TEST_F(SignTest, OutputFileIsReplacedFollowsTheUmaskAndMatchesStandardOutput) {
  TempDir tmp;
  write_file(tmp / "extras.json", "{\"k\": [true]}");
  for (unsigned umask : {022u, 0u}) {
    const std::string out = tmp / "manifest.json";
    write_file(out, std::string(20'000, 'x'));  // longer than the manifest
    if (umask == 0) std::filesystem::remove(out);
    RunOptions options;
    options.umask = umask;
    RunResult r = run_tool(sign_args({"--binary-hash", "h", "--extras", tmp / "extras.json", "-o", out}), options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Signed manifest written to " + out + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // A new file is 0666 less the umask and never writable by group or others.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string written = read_file(out);
    verify_from_text(written);
    RunResult to_stdout = run_tool(sign_args({"--binary-hash", "h", "--extras", tmp / "extras.json"}));
    ASSERT_EQ(to_stdout.exit_code, 0);
    EXPECT_EQ(without_time(to_stdout.out), without_time(written));
  }
}

TEST_F(SignTest, OutputReplacesAHardLinkAndReplacesTheTargetOfASymbolicLink) {
  TempDir tmp;
  const std::string out = tmp / "manifest.json";
  write_file(tmp / "other", "not a manifest");
  std::filesystem::create_hard_link(tmp / "other", out);
  RunResult r = run_tool(sign_args({"--binary-hash", "h", "-o", out}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tmp / "other"), "not a manifest");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out)));
  verify_from_text(read_file(out));
  std::filesystem::remove(out);

  // A symbolic link names the file the user means: that file is replaced.
  std::filesystem::create_symlink(tmp / "other", out);
  r = run_tool(sign_args({"--binary-hash", "h", "-o", out}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(out));
  verify_from_text(read_file(tmp / "other"));
}

TEST_F(SignTest, OutputThatIsNoRegularFileIsWrittenInPlace) {
  // /dev/null stays the device; a pipe behind /dev/stdout receives the manifest.
  RunResult r = run_tool(sign_args({"--binary-hash", "h", "-o", "/dev/null"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  r = run_tool(sign_args({"--binary-hash", "h", "-o", "/dev/stdout"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  verify_from_text(r.out);
}

TEST_F(SignTest, FailuresAreReportedWithTheirContextAndNothingIsWritten) {
  TempDir tmp;
  write_file(tmp / "two.json", "{} {}");
  write_file(tmp / "seed31", std::string(31, 's'));
  const std::string bad_path = tmp / "bin\xFF";
  const std::string bad_shown = tmp / "bin\xEF\xBF\xBD";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string no_file = "\n\nCaused by:\n    No such file or directory (os error 2)\n";
  std::vector<std::string> short_seed = sign_args({"--binary-hash", "h"});
  short_seed[10] = tmp / "seed31";  // the --ed25519-seed value
  std::vector<std::string> missing_ml = sign_args({"--binary-hash", "h"});
  missing_ml[12] = tmp / "no-ml";  // the --mldsa-secret value
  std::vector<std::string> both_missing = sign_args({"--binary", tmp / "no-bin"});
  both_missing[10] = tmp / "no-ed";
  const Case cases[] = {
      {sign_args({}), "Error: must specify exactly one of: --binary, --binary-hash, --tree, --manifest-from\n"},
      {sign_args({"--binary", tmp / "no-bin"}), "Error: read binary at " + (tmp / "no-bin") + no_file},
      {sign_args({"--binary", bad_path}), "Error: read binary at " + bad_shown + no_file},
      {sign_args({"--binary", tmp.path()}),
       "Error: read binary at " + tmp.path() + "\n\nCaused by:\n    Is a directory (os error 21)\n"},
      {both_missing, "Error: read binary at " + (tmp / "no-bin") + no_file},
      {sign_args({"--binary-hash", "h", "--extras", tmp / "no.json"}),
       "Error: read extras at " + (tmp / "no.json") + no_file},
      {sign_args({"--binary-hash", "h", "--extras", tmp / "two.json"}),
       "Error: parse extras JSON\n\nCaused by:\n    trailing characters at line 1 column 4\n"},
      {short_seed, "Error: Ed25519 seed parse: Invalid private key: Ed25519 seed must be 32 bytes, got 31\n\n"
                   "Caused by:\n    the seed file " + (tmp / "seed31") + ", given by --ed25519-seed\n"},
      {missing_ml, "Error: read key at " + (tmp / "no-ml") + no_file},
      {sign_args({"--binary-hash", "h", "-o", tmp / "no-dir/m.json"}),
       "Error: write manifest to " + (tmp / "no-dir/m.json") + no_file},
  };
  for (const Case& c : cases) {
    RunResult r = run_tool(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "no-dir"));
}

// --pubkey-json: the seeds must derive the document's keys, or nothing is
// signed and nothing written. A public key file passed as a seed (it is 32
// bytes long too) is the mistake this catches.
TEST_F(SignTest, SeedsThatDoNotDeriveThePubkeyDocumentsKeysSignNothing) {
  TempDir tmp;
  const RunResult doc = run_tool({"pubkey", "--ed25519-seed", ed_seed(), "--mldsa-secret", ml_seed(), "--key-id", "ci-node"});
  ASSERT_EQ(doc.exit_code, 0) << doc.err;
  write_file(tmp / "ci.pub.json", doc.out);

  RunResult ok = run_tool(sign_args({"--binary-hash", "h", "--pubkey-json", tmp / "ci.pub.json", "-o", tmp / "m.json"}));
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  verify_from_text(read_file(tmp / "m.json"));

  std::vector<std::string> wrong = sign_args({"--binary-hash", "h", "--pubkey-json", tmp / "ci.pub.json", "-o", tmp / "w.json"});
  wrong[10] = *keys_ / "ed25519.pub";  // the --ed25519-seed value
  const RunResult r = run_tool(wrong);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: refusing to sign: the seed files do not derive the keys of the pubkey document " +
                                (tmp / "ci.pub.json") + ": the Ed25519 public key differs (seeds: fingerprint "))
      << r.err;
  EXPECT_NE(r.err.find("; document: fingerprint " + json::parse(doc.out).value().find("fingerprint_sha256")->as_string() + ")"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(tmp / "w.json"));
}

// A seed file that its group or others may read still signs, with a warning
// naming the file and its mode; a private one signs without a word.
TEST_F(SignTest, SeedFilesReadableByOthersSignWithAWarning) {
  TempDir tmp;
  write_file(tmp / "ed", read_file(ed_seed()));
  write_file(tmp / "ml", read_file(ml_seed()));
  const struct {
    unsigned ed_mode;
    unsigned ml_mode;
    std::string warnings;
  } cases[] = {
      {0600, 0400, ""},
      {0644, 0600,
       "warning: seed file " + (tmp / "ed") +
           " (given by --ed25519-seed) is readable by its group and others: mode 0644; keep it private to its owner "
           "(chmod 600)\n"},
      {0640, 0604,
       "warning: seed file " + (tmp / "ed") +
           " (given by --ed25519-seed) is readable by its group: mode 0640; keep it private to its owner (chmod 600)\n"
           "warning: seed file " + (tmp / "ml") +
           " (given by --mldsa-secret) is readable by others: mode 0604; keep it private to its owner (chmod 600)\n"},
  };
  for (const auto& c : cases) {
    ::chmod((tmp / "ed").c_str(), c.ed_mode);
    ::chmod((tmp / "ml").c_str(), c.ml_mode);
    std::vector<std::string> args = sign_args({"--binary-hash", "h", "-o", tmp / "m.json"});
    args[10] = tmp / "ed";
    args[12] = tmp / "ml";
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.warnings + "Signed manifest written to " + (tmp / "m.json") + "\n");
    verify_from_text(read_file(tmp / "m.json"));
  }
}

// Runs the tool with standard output on a pipe whose reading end is already
// closed, so every write fails with EPIPE, and SIGPIPE at its default action
// as a shell would leave it. Returns the exit status and standard error.
std::pair<int, std::string> run_into_closed_pipe(const std::vector<std::string>& args, const std::string& err_path) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, ""};
  ::close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> all = tool_command();
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, all.front().c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (spawned != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, read_file(err_path)};
}

TEST_F(SignTest, ClosedStandardOutputIsABrokenPipeErrorNotASignal) {
  TempDir tmp;
  auto [code, err] = run_into_closed_pipe(sign_args({"--binary-hash", "h"}), tmp / "err");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "Error: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace novat::testing
