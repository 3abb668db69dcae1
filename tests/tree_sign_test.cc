// `sign --tree` and `sign --manifest-from` run as the built binary: the
// progress lines, the hash that becomes the manifest's binary_hash, the extras
// as written, and the error reports.
#include <grp.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/manifest/build_manifest.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "tests/process.h"
#include "tests/support/openssl_reference.h"
#include "tests/support/scratch_files.h"
#include "tests/support/tool_keys.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

class TreeSignTest : public ToolKeysTest {
 protected:
  static std::vector<std::string> sign_args(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"sign", "--primitive", "optic", "--build-id", "b-1", "--target",
                                     "x86_64-unknown-linux-gnu", "--binary-version", "3.1.0",
                                     "--ed25519-seed", ed_seed(), "--mldsa-secret",
                                     ml_seed(), "--key-id", "ci"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The "extras" member of a written manifest, and the manifest read back.
  static std::pair<BuildManifest, json::Value> read_manifest(const std::string& text) {
    BuildManifest m = read_build_manifest(text).value();
    const json::Value document = json::parse(text).value();
    const json::Value* extras = document.find("extras");
    return {m, extras ? *extras : json::Value()};
  }

};

TEST_F(TreeSignTest, TreeHashBecomesBinaryHashAndExtrasListTheFiles) {
  TempDir tmp;
  const std::string root = tmp / "pkg";
  put_file(root + "/a.txt", "alpha");
  put_file(root + "/B.txt", "bravo");
  put_file(root + "/a/b.txt", "a-b");
  put_file(root + "/src/.hidden/x.py", "x");
  put_file(root + "/src/node_modules/dep.js", "dep");
  put_file(root + "/src/build.tar.gz", "gz");
  put_file(tmp / "other/o.txt", "o");
  fs::create_symlink("../a.txt", root + "/src/link");
  put_file(tmp / "extra.json", R"({"secrets/key": "sha256:)" + std::string(64, 'F') + R"("})");

  RunResult r = run_tool(sign_args({"--tree", root, "--tree-include", "src", "./src", "a", "../other",
                                    "gone", "--tree-exempt-dir", "node_modules", "--tree-exempt-ext", "gz",
                                    "--tree-extra-hashes-file", tmp / "extra.json", "--output",
                                    tmp / "m.json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::map<std::string, std::string> files = {
      {"../other/o.txt", sha256_text("o")},
      {"a/b.txt", sha256_text("a-b")},
      {"secrets/key", "sha256:" + std::string(64, 'F')},
      {"src/.hidden/x.py", sha256_text("x")},
  };
  const std::string tree_hash = reference_tree_hash(files);
  EXPECT_EQ(r.err, "File-tree mode: walked " + root + ", hashed 4 files, tree_hash = " + tree_hash +
                       "\nSigned manifest written to " + (tmp / "m.json") + "\n");

  const std::string text = read_file(tmp / "m.json");
  auto [m, extras] = read_manifest(text);
  EXPECT_EQ(m.binary_hash, tree_hash);
  json::Object file_members;
  for (const auto& [k, v] : files) file_members.insert_or_assign(k, v);
  const json::Value expected = json::Object{
      {"exempt_rules", json::Object{{"exempt_dirs", json::Array{"node_modules"}},
                                    {"exempt_extensions", json::Array{"gz"}},
                                    {"include_roots", json::Array{"src", "./src", "a", "../other", "gone"}}}},
      {"file_count", 4},
      {"file_tree_hash", tree_hash},
      {"files", file_members},
  };
  EXPECT_EQ(extras, expected);
  // Members are written in byte order.
  EXPECT_NE(text.find("  \"extras\": {\n    \"exempt_rules\": {\n      \"exempt_dirs\": [\n"), std::string::npos);
  EXPECT_LT(text.find("\"file_count\": 4"), text.find("\"file_tree_hash\""));
  EXPECT_LT(text.find("\"../other/o.txt\""), text.find("\"a/b.txt\""));
}

TEST_F(TreeSignTest, EmptyTreeOnStandardOutputAndPathShownAsText) {
  TempDir tmp;
  const std::string root = tmp / "r\xFFoot";
  fs::create_directory(root);
  RunResult r = run_tool(sign_args({"--tree", root}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string empty = sha256_text("");
  EXPECT_EQ(r.err, "File-tree mode: walked " + (tmp / "r\xEF\xBF\xBDoot") + ", hashed 0 files, tree_hash = " +
                       empty + "\n");
  auto [m, extras] = read_manifest(r.out);
  EXPECT_EQ(m.binary_hash, empty);
  EXPECT_EQ(*extras.find("files"), json::Value(json::Object{}));
}

TEST_F(TreeSignTest, FailuresAreReportedWithExitStatusOne) {
  TempDir tmp;
  const std::string root = tmp / "r";
  put_file(root + "/a.txt", "a");
  put_file(tmp / "o/o.txt", "o");
  put_file(tmp / "bad.json", "[1]");
  put_file(tmp / "g.json", R"({"n": "sha256:)" + std::string(63, '0') + R"(g"})");
  put_file(tmp / "nl/x\n\xFF", "x");
  put_file(tmp / "alike/a\xFE", "same");
  put_file(tmp / "alike/a\xFF", "same");
  const std::string walked = "File-tree mode: walked " + root + ", hashed 1 files, tree_hash = " +
                             reference_tree_hash({{"a.txt", sha256_text("a")}}) + "\n";
  struct Case {
    std::vector<std::string> extra;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--tree", tmp / "none"}, "Error: walk_file_tree: " + (tmp / "none") + " is not a directory\n"},
      {{"--tree", root, "--tree-include", "a.txt"},
       "Error: walk_file_tree: read_dir " + root + "/a.txt: Not a directory (os error 20)\n"},
      {{"--tree", root, "--tree-include", tmp / "o"},
       "Error: walk_file_tree: " + (tmp / "o/o.txt") + " not under root " + root + "\n"},
      {{"--tree", tmp / "none", "--tree-extra-hashes-file", tmp / "bad.json"},
       "Error: parse extra hashes JSON at " + (tmp / "bad.json") +
           " (expected object of path → sha256:hex)\n\nCaused by:\n    invalid type: sequence, expected a map at "
           "line 1 column 1\n"},
      {{"--tree", root, "--tree-extra-hashes-file", tmp / "g.json"},
       "Error: extra hash for n must be sha256:<64 hex chars>, got sha256:" + std::string(63, '0') + "g\n"},
      {{"--tree", tmp / "nl"},
       "Error: walk_file_tree: " + (tmp / "nl") + "/x\\u000a\\xff: a name with a line feed or carriage return "
       "cannot be listed in the tree hash\n"},
      {{"--tree", tmp / "alike"},
       "Error: walk_file_tree: a\\xfe and a\\xff are both listed as a\xEF\xBF\xBD; the tree hash cannot tell "
       "them apart\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_tool(sign_args(c.extra));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }

  // The tree is hashed before the seeds are read.
  std::vector<std::string> args = sign_args({"--tree", root});
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--ed25519-seed") args[i + 1] = tmp / "missing.seed";
  }
  RunResult r = run_tool(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, walked + "Error: read key at " + (tmp / "missing.seed") +
                       "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// Runs the binary as user and group 65534 (root reads every file, so a
// permission failure only shows without privileges) and returns its exit
// status and standard error, or nullopt with `skip` set.
std::optional<std::pair<int, std::string>> run_unprivileged(const std::vector<std::string>& args,
                                                            std::string& skip) {
  if (::geteuid() != 0) {
    RunResult r = run_tool(args);
    return std::make_pair(r.exit_code, r.err);
  }
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) {
    skip = "pipe failed";
    return std::nullopt;
  }
  std::string bin = binary_path();
  std::vector<std::string> copy = args;
  std::vector<char*> argv{bin.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    ::execv(bin.c_str(), argv.data());
    ::_exit(126);
  }
  ::close(err_pipe[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 125 || code == 126) {
    skip = code == 125 ? "cannot switch to uid 65534" : "cannot run the binary as uid 65534";
    return std::nullopt;
  }
  return std::make_pair(code, err);
}

TEST_F(TreeSignTest, UnreadableFileIsReportedByItsRelativePath) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const std::string root = tmp / "r";
  for (const char* name : {"a", "m/n", "m/z", "q"}) put_file(root + "/" + name, name);
  ::chmod((root + "/q").c_str(), 0);
  ::chmod((root + "/m/n").c_str(), 0);
  std::string skip;
  auto got = run_unprivileged(sign_args({"--tree", root}), skip);
  if (!got) GTEST_SKIP() << "needs an unprivileged user: " << skip;
  EXPECT_EQ(got->first, 1);
  EXPECT_EQ(got->second, "Error: walk_file_tree: read m/n: Permission denied (os error 13)\n");
}

constexpr const char* kFunctionManifest = R"({
  "version": "1", "target": "x86_64-unknown-linux-gnu", "binary_hash": "sha256:abc",
  "binary_version": "3.1.0", "generated_at": "2025-01-01T00:00:00Z",
  "functions": {
    "0x2000": {"name": "b", "offset": 8192, "size": 9007199254740993, "hash": "hb", "first_bytes": "", "x": 1},
    "0x1000": {"name": "a", "offset": 4096, "size": 16, "hash": "ha", "first_bytes": "f30f1efa"}
  },
  "manifest_hash": "m",
  "signature": {"classical": "", "classical_algorithm": "", "pqc": "", "pqc_algorithm": "", "key_id": ""},
  "metadata": {"text_section_offset": 4096}
})";

TEST_F(TreeSignTest, FunctionManifestBinaryHashAndTableAreSigned) {
  TempDir tmp;
  put_file(tmp / "fm.json", kFunctionManifest);
  RunResult r = run_tool(sign_args({"--manifest-from", tmp / "fm.json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Function-level mode: ingested " + (tmp / "fm.json") +
                       " (functions=2, source binary_hash=sha256:abc)\n");
  auto [m, extras] = read_manifest(r.out);
  EXPECT_EQ(m.binary_hash, "sha256:abc");
  const json::Value expected = json::Object{
      {"functions",
       json::Object{
           {"0x1000", json::Object{{"first_bytes", "f30f1efa"}, {"hash", "ha"}, {"name", "a"}, {"offset", 4096}, {"size", 16}}},
           {"0x2000", json::Object{{"hash", "hb"}, {"name", "b"}, {"offset", 8192}, {"size", 9007199254740993ull}}},
       }},
      {"metadata", json::Object{{"exec_segment_vaddr", 0}, {"text_section_offset", 4096}, {"text_section_vaddr", 0}}},
  };
  EXPECT_EQ(extras, expected);
  EXPECT_NE(r.out.find("\"size\": 9007199254740993\n"), std::string::npos);
}

TEST_F(TreeSignTest, FunctionManifestFailuresCarryTheirCause) {
  TempDir tmp;
  std::string no_signature = kFunctionManifest;
  no_signature.replace(no_signature.find("\"signature\""), 11, "\"signatures\"");
  put_file(tmp / "fm.json", no_signature);
  RunResult r = run_tool(sign_args({"--manifest-from", tmp / "fm.json"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: parse FunctionManifest at " + (tmp / "fm.json") +
                       "\n\nCaused by:\n    missing field `signature` at line 11 column 1\n");

  r = run_tool(sign_args({"--manifest-from", tmp / "none.json"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: read manifest at " + (tmp / "none.json") +
                       "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace novat::testing
