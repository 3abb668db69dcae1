// `verify --json` run as the built binary: one JSON object per object checked,
// passed or failed, with the exit status and error report of the text form;
// and the text form left as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

class VerifyJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tool({"generate-keys", "--output-dir", keys_.path()}).exit_code, 0);
    const RunResult pub = run_tool({"pubkey", "--ed25519-seed", keys_ / "ed25519.seed", "--mldsa-secret",
                                    keys_ / "mldsa65.secret", "--key-id", "ci-node"});
    ASSERT_EQ(pub.exit_code, 0) << pub.err;
    write_file(keys_ / "pub.json", pub.out);
    fingerprint_ = json::parse(pub.out).value().find("fingerprint_sha256")->as_string();
    write_file(tmp_ / "app", "the executable");
    RunOptions options;
    options.env = {{"NOVAT_HOME", tmp_ / "home"}};
    const RunResult signed_ = run_tool({"sign", "--primitive", "envoy", "--build-id", "b-9", "--target", "x86_64",
                                        "--binary-version", "2.0.1", "--ed25519-seed", keys_ / "ed25519.seed",
                                        "--mldsa-secret", keys_ / "mldsa65.secret", "--key-id", "ci-node", "-o",
                                        manifest(), "--binary", tmp_ / "app", "--on-behalf-of", "alice",
                                        "--delegation-ref", "g-1"},
                                       options);
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
  }

  std::string manifest() const { return tmp_ / "m.json"; }
  std::string contribution() const { return tmp_ / "home/ceg/outbox/build_manifest_contribution/b-9-x86_64.json"; }
  std::vector<std::string> verify(std::vector<std::string> extra) const {
    std::vector<std::string> args{"verify", "--pubkey-json", keys_ / "pub.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The lines of `out`, each parsed as one JSON object.
  static std::vector<json::Value> objects(const std::string& out) {
    std::vector<json::Value> values;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "unterminated line";
      if (end == std::string::npos) break;
      Result<json::Value> v = json::parse(std::string_view(out).substr(start, end - start));
      EXPECT_TRUE(v.has_value()) << out.substr(start, end - start);
      if (v) values.push_back(std::move(*v));
      start = end + 1;
    }
    return values;
  }

  static std::string text(const json::Value& object, std::string_view name) {
    const json::Value* v = object.find(name);
    if (v == nullptr) return "<absent>";
    if (v->is_null()) return "<null>";
    if (v->is_string()) return v->as_string();
    return "<other>";
  }

  static std::vector<std::string> checks(const json::Value& object) {
    std::vector<std::string> out;
    for (const json::Value& v : object.find("checks")->as_array()) out.push_back(v.as_string());
    return out;
  }

  // Signs the tree at `root` into `manifest`, with the extra hashes of the
  // file at `extra` merged in when given.
  void sign_tree(const std::string& root, const std::string& manifest, const std::string& extra = "") const {
    std::vector<std::string> args{"sign", "--primitive", "envoy", "--build-id", "b-9", "--target", "src",
                                  "--binary-version", "2.0.1", "--ed25519-seed", keys_ / "ed25519.seed",
                                  "--mldsa-secret", keys_ / "mldsa65.secret", "--key-id", "ci-node", "-o", manifest,
                                  "--tree", root};
    if (!extra.empty()) args.insert(args.end(), {"--tree-extra-hashes-file", extra});
    const RunResult r = run_tool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // What jq's `filter` gives for `json`, written raw (jq -j): a reader no one
  // here wrote.
  static std::string jq(const std::string& filter, const std::string& json) {
    RunOptions options;
    options.stdin_data = json;
    const RunResult r = run_program(kJq, {"-j", filter}, options);
    EXPECT_EQ(r.exit_code, 0) << filter << ": " << r.err;
    return r.out;
  }
  static constexpr const char* kJq = "/usr/bin/jq";

  TempDir keys_;
  TempDir tmp_;
  std::string fingerprint_;
};

#define REQUIRE_JQ() \
  if (::access(kJq, X_OK) != 0) GTEST_SKIP() << "jq is not installed (scripts/setup installs it)"

TEST_F(VerifyJsonTest, EveryCheckedObjectGetsOneLineWithWhatWasChecked) {
  const RunResult r =
      run_tool(verify({"--manifest", manifest(), "--contribution", contribution(), "--key-id", "ci-node", "--binary",
                       tmp_ / "app", "--json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<json::Value> lines = objects(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(text(lines[0], "object"), "manifest");
  EXPECT_EQ(text(lines[0], "path"), manifest());
  EXPECT_EQ(checks(lines[0]), (std::vector<std::string>{"signatures", "key_id", "binary"}));
  EXPECT_EQ(text(lines[1], "object"), "contribution");
  EXPECT_EQ(checks(lines[1]), (std::vector<std::string>{"signatures", "key_id", "manifest"}));
  for (const json::Value& line : lines) {
    EXPECT_TRUE(line.find("verified")->as_bool());
    EXPECT_EQ(text(line, "build_id"), "b-9");
    EXPECT_EQ(text(line, "target"), "x86_64");
    EXPECT_EQ(text(line, "key_id"), "ci-node");
    EXPECT_EQ(text(line, "fingerprint"), fingerprint_);
    EXPECT_EQ(text(line, "failed_check"), "<null>");
    EXPECT_EQ(text(line, "detail"), "<null>");
    EXPECT_TRUE(line.find("causes")->as_array().empty());
  }
  // Members in byte order of their names, as every object the tool writes.
  EXPECT_TRUE(r.out.starts_with(R"({"added":null,"build_id":"b-9","causes":[],"changed":null,)"
                                R"("checks":["signatures","key_id","binary"],"detail":null,"failed_check":null,)"
                                R"("fingerprint":")"))
      << r.out;
}

TEST_F(VerifyJsonTest, AFailedCheckIsNamedWithItsDetailAndTheSameStatusAndReport) {
  write_file(tmp_ / "garbage.json", "{\"build_id\": 1");
  std::string flipped = read_file(manifest());
  // Another Base64 letter in the Ed25519 signature: still 64 bytes, one changed.
  char& letter = flipped[flipped.find("\"classical\": \"") + 15];
  letter = letter == 'A' ? 'B' : 'A';
  write_file(tmp_ / "flipped.json", flipped);
  write_file(tmp_ / "other", "another executable");
  struct Case {
    std::vector<std::string> args;
    std::string failed_check;
    std::string detail_starts;
    std::string build_id;  // "<null>" before the file was read
    std::size_t lines;
  };
  const std::vector<Case> cases{
      {{"--manifest", tmp_ / "missing.json"}, "read", "read manifest at ", "<null>", 1},
      {{"--manifest", tmp_ / "garbage.json"}, "parse", "parse manifest at ", "<null>", 1},
      {{"--manifest", tmp_ / "flipped.json"}, "signatures", "Ed25519 signature does not verify", "b-9", 1},
      {{"--manifest", manifest(), "--key-id", "ci-other"}, "key_id", "key id mismatch: manifest names", "b-9", 1},
      {{"--manifest", manifest(), "--binary", tmp_ / "other"}, "binary", "binary hash mismatch", "b-9", 1},
      {{"--manifest", manifest(), "--contribution", tmp_ / "missing.json"}, "read", "read contribution at ",
       "<null>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const RunResult r = run_tool(verify(args));
    const RunResult text_form = run_tool(verify(c.args));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, text_form.err);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.detail_starts)) << r.err;
    // The text form still prints nothing on standard output when a check fails.
    EXPECT_EQ(text_form.exit_code, 1);
    EXPECT_EQ(text_form.out, "");

    const std::vector<json::Value> lines = objects(r.out);
    ASSERT_EQ(lines.size(), c.lines) << r.out;
    const json::Value& last = lines.back();
    EXPECT_FALSE(last.find("verified")->as_bool());
    EXPECT_EQ(text(last, "failed_check"), c.failed_check);
    EXPECT_TRUE(text(last, "detail").starts_with(c.detail_starts)) << text(last, "detail");
    EXPECT_EQ(text(last, "build_id"), c.build_id);
    EXPECT_EQ(text(last, "fingerprint"), fingerprint_);
    if (c.lines == 2) {
      EXPECT_TRUE(lines.front().find("verified")->as_bool());
    }
  }
}

TEST_F(VerifyJsonTest, KeysThatCannotBeLoadedFailTheFirstObject) {
  write_file(tmp_ / "short.pub", "too short");
  const RunResult r = run_tool({"verify", "--manifest", manifest(), "--contribution", contribution(), "--ed25519-pub",
                                tmp_ / "short.pub", "--mldsa-pub", keys_ / "mldsa65.pub", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<json::Value> lines = objects(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(text(lines[0], "object"), "manifest");
  EXPECT_EQ(text(lines[0], "failed_check"), "keys");
  EXPECT_EQ(text(lines[0], "fingerprint"), "<null>");
  EXPECT_EQ(text(lines[0], "detail"), r.err.substr(7, r.err.find('\n') - 7));
}

TEST_F(VerifyJsonTest, CausesAndTextsFromTheFileArriveEscaped) {
  // A key id with a control character and a cause chain (an unreadable binary).
  const RunResult r = run_tool(verify({"--manifest", manifest(), "--binary", tmp_ / "missing", "--json"}));
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<json::Value> lines = objects(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(text(lines[0], "failed_check"), "binary");
  const json::Array& causes = lines[0].find("causes")->as_array();
  ASSERT_EQ(causes.size(), 1u) << r.out;
  EXPECT_EQ(causes[0].as_string(), "No such file or directory (os error 2)");

  const RunResult bad =
      run_tool(verify({"--manifest", manifest(), "--key-id", "ci\x1b[2Jnode", "--json"}));
  EXPECT_EQ(bad.out.find('\x1b'), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("\\u001b"), std::string::npos) << bad.out;
}

// A file named ESC "[2Jevil" and one literally named "\u001b[2Jevil" once
// both arrived as the second; every name is now its own characters, the files
// of a tree check are arrays, and each cause is an entry of its own. The text
// report stays escaped for the terminal.
TEST_F(VerifyJsonTest, NamesArriveAsTheirOwnCharactersAndTreeListsAsArrays) {
  REQUIRE_JQ();
  const std::string root = tmp_ / "tree";
  put_file(root + "/gone", "1");
  put_file(root + "/\x1b[2Jevil", "2");
  put_file(root + "/\\u001b[2Jevil", "3");
  sign_tree(root, tmp_ / "tree.json");
  write_file(root + "/\x1b[2Jevil", "edited");
  write_file(root + "/\\u001b[2Jevil", "edited");
  std::filesystem::remove(root + "/gone");
  put_file(root + "/new", "4");

  const std::vector<std::string> text_args{"--manifest", tmp_ / "tree.json", "--tree", root};
  std::vector<std::string> json_args = text_args;
  json_args.push_back("--json");
  const RunResult r = run_tool(verify(json_args));
  const RunResult text_form = run_tool(verify(text_args));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, text_form.err);
  EXPECT_NE(r.err.find("    changed: \\u001b[2Jevil\n    changed: \\u001b[2Jevil\n    added: new\n    removed: gone\n"),
            std::string::npos)
      << r.err;

  EXPECT_EQ(jq(".changed[0]", r.out), "\x1b[2Jevil");
  EXPECT_EQ(jq(".changed[1]", r.out), "\\u001b[2Jevil");
  EXPECT_EQ(jq("[.changed, .added, .removed] | tojson", r.out), R"([["\u001b[2Jevil","\\u001b[2Jevil"],["new"],["gone"]])");
  EXPECT_EQ(jq("[.causes[] | select(contains(\"\\n\"))] | length", r.out), "0");
  EXPECT_EQ(jq(".causes | length", r.out), "5");
  EXPECT_EQ(jq(".causes[2]", r.out), "added: new");
  EXPECT_EQ(jq(".detail", r.out), "tree differs from manifest: 2 changed, 1 added, 1 removed");

  // Untouched by a tree check, the lists are null; a path that is not UTF-8
  // is its bytes in Base64.
  const std::string odd = tmp_ / "m\xff\x1b.json";
  write_file(odd, read_file(manifest()));
  const RunResult plain = run_tool(verify({"--manifest", odd, "--json"}));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(jq("[.changed, .added, .removed, .replaced_by_extra_hashes] | tojson", plain.out),
            "[null,null,null,null]");
  RunOptions decode;
  decode.stdin_data = jq(".path.base64", plain.out);
  EXPECT_EQ(run_program("/usr/bin/base64", {"-d"}, decode).out, odd);
}

// An extra-hashes file made from the manifest's own "files" stands in for
// every file it names: an edited file then verifies, as the merge rule says,
// and the run names the files whose contents were not compared.
TEST_F(VerifyJsonTest, FilesWhoseHashAnExtraHashReplacedAreNamed) {
  REQUIRE_JQ();
  const std::string root = tmp_ / "tree";
  put_file(root + "/a.txt", "a");
  put_file(root + "/b.txt", "b");
  put_file(root + "/kept.txt", "k");
  write_file(tmp_ / "secret.json", R"({"vendor/secret.key": "sha256:)" + std::string(64, '5') + "\"}");
  sign_tree(root, tmp_ / "tree.json", tmp_ / "secret.json");
  const std::string files = jq(".extras.files | del(.\"kept.txt\") | tojson", read_file(tmp_ / "tree.json"));
  write_file(tmp_ / "extra.json", files);
  write_file(root + "/a.txt", "edited");

  const std::vector<std::string> args{"--manifest", tmp_ / "tree.json", "--tree", root, "--tree-extra-hashes-file",
                                      tmp_ / "extra.json"};
  const RunResult text_form = run_tool(verify(args));
  ASSERT_EQ(text_form.exit_code, 0) << text_form.err;
  EXPECT_NE(text_form.err.find("extra hashes replace the hashes of 2 files found in the tree (their contents are "
                               "not compared): a.txt, b.txt\n"),
            std::string::npos)
      << text_form.err;
  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  const RunResult r = run_tool(verify(json_args));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(jq(".replaced_by_extra_hashes | tojson", r.out), R"(["a.txt","b.txt"])");

  // Without the file the edit shows, and nothing was replaced.
  const RunResult bare = run_tool(verify({"--manifest", tmp_ / "tree.json", "--tree", root, "--json"}));
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_EQ(jq("[.changed, .replaced_by_extra_hashes] | tojson", bare.out), R"([["a.txt"],[]])");
  EXPECT_EQ(bare.err.find("extra hashes replace"), std::string::npos) << bare.err;
}

}  // namespace
}  // namespace novat::testing
