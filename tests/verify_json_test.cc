// `verify --json` run as the built binary: one JSON object per object checked,
// passed or failed, with the exit status and error report of the text form;
// and the text form left as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/support/sanitized.h"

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

// `verify … --json | jq` must never see nothing: a rejected command line
// that names --json prints one object too, beside the usage error, whose text
// and exit status stay as they are. A line that does not ask for JSON prints
// nothing on standard output.
TEST_F(VerifyJsonTest, ARejectedCommandLineWithJsonPrintsOneObject) {
  REQUIRE_JQ();
  const struct {
    std::vector<std::string> args;
    bool json;
  } cases[] = {
      {{"verify", "--manifest", manifest(), "--binray", "app", "--json"}, true},
      {{"verify", "--json"}, true},
      {{"verify", "--json", "--manifest", manifest(), "--binary", "app", "--tree", "t"}, true},
      {{"verify", "--manifest", manifest(), "--json", "--json"}, true},
      {{"verify", "--json=yes", "--manifest", manifest()}, true},
      {{"verify", "--manifest", manifest(), "--key-id", "--json"}, true},
      {{"-v", "verify", "--manifest", manifest(), "--pubkey-json", "p", "--ed25519-pub", "e", "--json"}, true},
      {{"verify", "--manifest", manifest(), "--", "--json"}, false},
      {{"sign", "--json"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_tool(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    if (!c.json) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(jq("[.verified, .failed_check, .object, .path, .checks, .causes] | tojson", r.out),
              R"([false,"usage",null,null,[],[]])");
    EXPECT_EQ(jq(".detail", r.out), r.err);
  }
  // The usage error is the one the same line gives without --json.
  const RunResult with = run_tool({"verify", "--manifest", manifest(), "--binray", "app", "--json"});
  const RunResult without = run_tool({"verify", "--manifest", manifest(), "--binray", "app"});
  EXPECT_EQ(with.err, without.err);
  EXPECT_EQ(without.out, "");

  // No keys at all is the command's own failure: status 1, and its object.
  const RunResult no_keys = run_tool({"verify", "--manifest", manifest(), "--json"});
  EXPECT_EQ(no_keys.exit_code, 1);
  EXPECT_EQ(jq("[.failed_check, .object] | tojson", no_keys.out), R"(["keys","manifest"])");
}

// A result that cannot be written is an error of its own: a full or closed
// standard output ends in status 1 and the system's error, also when a check
// failed and its line is lost.
TEST_F(VerifyJsonTest, AJsonLineThatCannotBeWrittenIsReported) {
  write_file(tmp_ / "other", "another executable");
  const struct {
    const char* redirect;
    const char* error;
  } outputs[] = {{"> /dev/full", "No space left on device (os error 28)"}, {">&-", "Bad file descriptor (os error 9)"}};
  for (const auto& output : outputs) {
    for (const std::string& binary : {tmp_ / "app", tmp_ / "other"}) {
      SCOPED_TRACE(std::string(output.redirect) + " " + binary);
      // "$0" is the tool, or under an emulator the emulator with the tool first in "$@".
      std::vector<std::string> args{"-c", std::string("exec \"$0\" \"$@\" ") + output.redirect};
      const std::vector<std::string> tool = tool_command();
      args.insert(args.end(), tool.begin(), tool.end());
      const std::vector<std::string> verify_args =
          verify({"--manifest", manifest(), "--binary", binary, "--json"});
      args.insert(args.end(), verify_args.begin(), verify_args.end());
      const RunResult r = run_program("/bin/sh", args);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find(output.error), std::string::npos) << r.err;
    }
  }
}

// A manifest holding a 50 MiB string, checked with too little address space
// at several points of the run: whichever allocation fails, the run ends in
// status 1 with its one object, whose detail is the report's.
TEST_F(VerifyJsonTest, RunningOutOfMemoryStillPrintsTheObject) {
  REQUIRE_JQ();
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own address space leaves no room for a limit";
  if (tool_emulated()) GTEST_SKIP() << "qemu-user does not apply RLIMIT_AS to the program it runs";
  std::string text = read_file(manifest());
  const std::string id = "\"build_id\": \"b-9\"";
  text.replace(text.find(id), id.size(), "\"build_id\": \"" + std::string(std::size_t{50} << 20, 'x') + "\"");
  write_file(tmp_ / "big.json", text);

  bool ran_out = false;
  for (const std::uint64_t mib : {100, 180, 260}) {
    SCOPED_TRACE(mib);
    RunOptions limited;
    limited.address_space_limit = mib << 20;
    const RunResult r = run_tool(verify({"--manifest", tmp_ / "big.json", "--json"}), limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out.substr(0, 300);
    // One pass of jq over the long line: whether it ran out, and its detail.
    const std::string seen = jq(R"((if .verified then "verified" elif any(.detail, .causes[]; . == "out of memory")
                                    then "ran out" else "failed" end) + ": " + .detail)",
                                r.out);
    EXPECT_FALSE(seen.starts_with("verified")) << seen;
    EXPECT_EQ(seen.substr(seen.find(": ") + 2), r.err.substr(7, r.err.find('\n') - 7)) << r.err;
    if (seen.starts_with("ran out")) ran_out = true;
  }
  EXPECT_TRUE(ran_out) << "no limit made the run run out of memory";
}

}  // namespace
}  // namespace novat::testing
