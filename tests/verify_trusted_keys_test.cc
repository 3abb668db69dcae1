// `verify` with pubkey documents as the built binary runs it: the key id a
// manifest or contribution names must be the one its document is for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/support/text_edit.h"

namespace novat::testing {
namespace {

// The pubkey document of the seed pair in `dir` under `key_id`.
std::string pubkey_document(const TempDir& dir, const std::string& key_id) {
  const RunResult r = run_tool({"pubkey", "--ed25519-seed", dir / "ed25519.seed", "--mldsa-secret",
                                dir / "mldsa65.secret", "--key-id", key_id});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

class VerifyTrustedKeysTest : public ::testing::Test {
 protected:
  // One runner's key pair, and a manifest with its contribution signed by it
  // under the key id "ci-runner-1".
  static void SetUpTestSuite() {
    state_ = new State;
    const State& s = *state_;
    ASSERT_EQ(run_tool({"generate-keys", "--output-dir", s.keys.path()}).exit_code, 0);
    RunOptions options;
    options.env["NOVAT_HOME"] = s.work / "home";
    const RunResult r = run_tool({"sign", "--primitive", "envoy", "--build-id", "b-1", "--target", "x86_64",
                                  "--binary-version", "1.0", "--binary-hash", "sha256:" + std::string(64, 'a'),
                                  "--ed25519-seed", s.keys / "ed25519.seed", "--mldsa-secret",
                                  s.keys / "mldsa65.secret", "--key-id", "ci-runner-1", "-o", manifest(),
                                  "--on-behalf-of", "alice", "--delegation-ref", "g-1"},
                                 options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete state_;
    state_ = nullptr;
  }

  static std::string manifest() { return state_->work / "m.json"; }
  static std::string contribution() {
    return state_->work / "home/ceg/outbox/build_manifest_contribution/b-1-x86_64.json";
  }
  // The runner's keys in a document for `key_id`, written to `name` in tmp_.
  std::string document_for(const std::string& key_id, const std::string& name) {
    write_file(tmp_ / name, pubkey_document(state_->keys, key_id));
    return tmp_ / name;
  }

  struct State {
    TempDir keys;
    TempDir work;
  };
  static inline State* state_ = nullptr;
  TempDir tmp_;
};

// The same keys, approved for another key id: the signatures would hold, but
// the document does not stand for the signer the object names.
TEST_F(VerifyTrustedKeysTest, AnObjectNamingAnotherKeyIdThanItsDocumentFails) {
  const std::string other = document_for("ci-runner-9", "other.json");
  const std::string control = document_for("ci\x1b[2Jx", "control.json");
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const std::vector<Case> cases{
      {{"--manifest", manifest(), "--pubkey-json", other},
       "Error: key id mismatch: manifest names \"ci-runner-1\", the pubkey document " + other +
           " is for \"ci-runner-9\"\n"},
      {{"--contribution", contribution(), "--pubkey-json", other},
       "Error: contribution: key id mismatch: contribution names \"ci-runner-1\", the pubkey document " + other +
           " is for \"ci-runner-9\"\n"},
      // Even when --key-id asks for the key id the object names.
      {{"--manifest", manifest(), "--pubkey-json", other, "--key-id", "ci-runner-1"},
       "Error: key id mismatch: manifest names \"ci-runner-1\", the pubkey document " + other +
           " is for \"ci-runner-9\"\n"},
      // A key id from the document reaches the terminal escaped.
      {{"--manifest", manifest(), "--pubkey-json", control},
       "Error: key id mismatch: manifest names \"ci-runner-1\", the pubkey document " + control +
           " is for \"ci\\u001b[2Jx\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report);

    args.push_back("--json");
    r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(R"("failed_check":"key_id")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("verified":false)"), std::string::npos) << r.out;
  }

  // The document for the key id the objects name verifies both.
  const RunResult ok = run_tool({"verify", "--manifest", manifest(), "--contribution", contribution(),
                                 "--pubkey-json", document_for("ci-runner-1", "right.json")});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

TEST_F(VerifyTrustedKeysTest, ADocumentWithoutAKeyIdIsRefused) {
  const std::string path = tmp_ / "anonymous.json";
  write_file(path, replaced(pubkey_document(state_->keys, "ci-runner-1"), "\"key_id\": \"ci-runner-1\",", ""));
  const RunResult r = run_tool({"verify", "--manifest", manifest(), "--pubkey-json", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: pubkey document at " + path + " names no key_id\n");
}

}  // namespace
}  // namespace novat::testing
