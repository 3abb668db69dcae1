// `verify` with pubkey documents as the built binary runs it: the key id a
// manifest or contribution names must be the one its document is for, and
// with several documents (repeated --pubkey-json, a --trusted-keys directory)
// picks the document.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/support/text_edit.h"

namespace novat::testing {
namespace {

// The fingerprint of the seed pair in `dir`, as `pubkey` prints it.
std::string fingerprint_of(const TempDir& dir) {
  const RunResult r = run_tool({"pubkey", "--ed25519-seed", dir / "ed25519.seed", "--mldsa-secret",
                                dir / "mldsa65.secret", "--key-id", "x"});
  const std::size_t at = r.err.find("fingerprint: ");
  EXPECT_NE(at, std::string::npos) << r.err;
  return r.err.substr(at + 13, 64);
}

// The pubkey document of the seed pair in `dir` under `key_id`.
std::string pubkey_document(const TempDir& dir, const std::string& key_id) {
  const RunResult r = run_tool({"pubkey", "--ed25519-seed", dir / "ed25519.seed", "--mldsa-secret",
                                dir / "mldsa65.secret", "--key-id", key_id});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

class VerifyTrustedKeysTest : public ::testing::Test {
 protected:
  // Two runners' key pairs; a manifest with its contribution signed by the
  // first under the key id "ci-runner-1", and one signed by the second as
  // "ci-runner-2".
  static void SetUpTestSuite() {
    state_ = new State;
    const State& s = *state_;
    ASSERT_EQ(run_tool({"generate-keys", "--output-dir", s.keys.path()}).exit_code, 0);
    ASSERT_EQ(run_tool({"generate-keys", "--output-dir", s.keys2.path()}).exit_code, 0);
    sign(s.keys, "ci-runner-1", manifest(), {"--on-behalf-of", "alice", "--delegation-ref", "g-1"});
    sign(s.keys2, "ci-runner-2", s.work / "m2.json");
  }
  static void sign(const TempDir& keys, const std::string& key_id, const std::string& out,
                   const std::vector<std::string>& more = {}) {
    RunOptions options;
    options.env["NOVAT_HOME"] = state_->work / "home";
    std::vector<std::string> args{"sign", "--primitive", "envoy", "--build-id", "b-1", "--target", "x86_64",
                                  "--binary-version", "1.0", "--binary-hash", "sha256:" + std::string(64, 'a'),
                                  "--ed25519-seed", keys / "ed25519.seed", "--mldsa-secret", keys / "mldsa65.secret",
                                  "--key-id", key_id, "-o", out};
    args.insert(args.end(), more.begin(), more.end());
    const RunResult r = run_tool(args, options);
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
    TempDir keys2;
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
    // The one document given is the one the object was held to.
    EXPECT_NE(r.out.find(R"("pubkey_document":")" + c.args[3] + "\""), std::string::npos) << r.out;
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

// A fleet directory: one document per runner, beside files that are not
// documents and are left alone.
TEST_F(VerifyTrustedKeysTest, TheKeyIdAnObjectNamesPicksItsDocumentFromTheFleet) {
  const std::string fleet = tmp_ / "fleet";
  put_file(fleet + "/ci-runner-1.json", pubkey_document(state_->keys, "ci-runner-1"));
  put_file(fleet + "/ci-runner-2.json", pubkey_document(state_->keys2, "ci-runner-2"));
  put_file(fleet + "/README", "approved runners");
  put_file(fleet + "/.#ci-runner-1.json", "an editor's lock file");
  std::filesystem::copy_file(state_->keys / "ed25519.pub", fleet + "/ed25519.pub");
  const std::string m2 = state_->work / "m2.json";
  const std::string fingerprint2 = fingerprint_of(state_->keys2);
  const std::vector<std::vector<std::string>> key_sets{
      {"--trusted-keys", fleet},
      {"--pubkey-json", fleet + "/ci-runner-2.json", "--pubkey-json", fleet + "/ci-runner-1.json"},
  };
  for (const auto& keys : key_sets) {
    SCOPED_TRACE(keys.front());
    std::vector<std::string> args{"verify", "--manifest", m2};
    args.insert(args.end(), keys.begin(), keys.end());
    RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "verified manifest " + m2 +
                         " (build \"b-1\", target \"x86_64\"): manifest_hash, Ed25519 and ML-DSA-65 signatures, key "
                         "id; key_id \"ci-runner-2\"; fingerprint " +
                         fingerprint2 + "; pubkey document " + fleet + "/ci-runner-2.json\n");
    args.push_back("--json");
    r = run_tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(R"("fingerprint":")" + fingerprint2 + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("pubkey_document":")" + fleet + "/ci-runner-2.json\""), std::string::npos) << r.out;

    args = {"verify", "--manifest", manifest(), "--contribution", contribution()};
    args.insert(args.end(), keys.begin(), keys.end());
    r = run_tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("; pubkey document " + fleet + "/ci-runner-1.json\nverified contribution"),
              std::string::npos)
        << r.out;
  }

  // A key id no document is for, and one whose document holds other keys.
  const std::string unknown = tmp_ / "unknown.json";
  const std::string posing = tmp_ / "posing.json";
  sign(state_->keys, "ci-runner-3", unknown);
  sign(state_->keys, "ci-runner-2", posing);
  const std::string known = "known key ids: \"ci-runner-1\", \"ci-runner-2\"";
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const std::vector<Case> cases{
      {{"--manifest", unknown},
       "Error: no pubkey document for key id \"ci-runner-3\", which the manifest names; " + known + "\n"},
      {{"--manifest", posing}, "Error: Ed25519 signature does not verify\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"verify", "--trusted-keys", fleet};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report);
  }
}

TEST_F(VerifyTrustedKeysTest, AnUnknownKeyIdListsABoundedNumberOfKnownOnes) {
  const std::string fleet = tmp_ / "fleet";
  // The second runner's keys and 23 more pairs, each under its own key id.
  for (int i = 0; i < 23; ++i) {
    const std::string dir = tmp_ / ("k" + std::to_string(i));
    ASSERT_EQ(run_tool({"generate-keys", "--output-dir", dir}).exit_code, 0);
    put_file(fleet + "/" + std::to_string(i) + ".json", run_tool({"pubkey", "--ed25519-seed", dir + "/ed25519.seed",
                                                                  "--mldsa-secret", dir + "/mldsa65.secret",
                                                                  "--key-id", "id-" + std::to_string(100 + i)})
                                                            .out);
  }
  put_file(fleet + "/b.json", pubkey_document(state_->keys2, "ci-runner-2"));
  const RunResult r = run_tool({"verify", "--trusted-keys", fleet, "--contribution", contribution(), "--json"});
  EXPECT_EQ(r.exit_code, 1);
  std::string known = "\"ci-runner-2\", ";
  for (int i = 0; i < 19; ++i) known += "\"id-" + std::to_string(100 + i) + "\", ";
  known.resize(known.size() - 2);
  EXPECT_EQ(r.err, "Error: contribution: no pubkey document for key id \"ci-runner-1\", which the contribution "
                   "names; known key ids: " + known + " and 4 more\n");
  EXPECT_NE(r.out.find(R"("failed_check":"key_id")"), std::string::npos) << r.out;
}

// Sets of documents that cannot stand for a fleet, each refused before any
// object is checked, with the file at fault named.
TEST_F(VerifyTrustedKeysTest, AFleetThatIsNotSoundIsRefusedAsAWhole) {
  const std::string one = pubkey_document(state_->keys, "ci-runner-1");
  const std::string two = pubkey_document(state_->keys2, "ci-runner-2");
  const std::string d = tmp_ / "fleet";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string report;
  };
  const std::vector<Case> cases{
      {"no document", {{"README", "x"}}, "Error: trusted keys directory " + d + " holds no pubkey document (*.json)\n"},
      {"one key id twice",
       {{"a.json", one}, {"b.json", two}, {"c.json", replaced(two, "ci-runner-2", "ci-runner-1")}},
       "Error: pubkey documents " + d + "/a.json and " + d + "/c.json both name key id \"ci-runner-1\"\n"},
      {"one key pair under two key ids",
       {{"a.json", one}, {"b.json", replaced(one, "ci-runner-1", "ci-runner-1b")}},
       "Error: pubkey documents " + d + "/a.json and " + d +
           "/b.json hold the same keys under key ids \"ci-runner-1\" and \"ci-runner-1b\"\n"},
      {"a document that does not parse", {{"a.json", one}, {"b.json", "{"}},
       "Error: parse pubkey document at " + d + "/b.json\n\nCaused by:\n    EOF while parsing an object at line 1 column 2\n"},
      {"a document that lies about its fingerprint",
       {{"a.json", one}, {"b.json", replaced(two, fingerprint_of(state_->keys2), fingerprint_of(state_->keys))}},
       "Error: pubkey document at " + d + "/b.json\n\nCaused by:\n    pubkey document fingerprint does not match its "
       "keys: document has " + fingerprint_of(state_->keys) + ", keys give " + fingerprint_of(state_->keys2) + "\n"},
      {"a document far larger than any", {{"a.json", one}, {"b.json", two + std::string(64 * 1024, ' ')}},
       "Error: read pubkey document at " + d + "/b.json\n\nCaused by:\n    file is larger than 64 KiB (65536 bytes), the "
       "most read from one input file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(d);
    std::filesystem::create_directory(d);
    for (const auto& [name, content] : c.files) write_file(d + "/" + name, content);
    const RunResult r = run_tool({"verify", "--trusted-keys", d, "--manifest", manifest()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report);
  }

  // Entries that are not regular files are not read, a FIFO not waited on.
  for (const char* kind : {"directory", "fifo"}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove_all(d);
    std::filesystem::create_directory(d);
    write_file(d + "/a.json", one);
    const std::string odd = d + "/b.json";
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(odd);
    }
    const RunResult r = run_tool({"verify", "--trusted-keys", d, "--manifest", manifest(), "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: pubkey document at " + odd + " is not a regular file\n");
    EXPECT_NE(r.out.find(R"("failed_check":"keys")"), std::string::npos) << r.out;
  }

  // More documents than a fleet has: refused without reading one of them.
  std::filesystem::remove_all(d);
  std::filesystem::create_directory(d);
  for (int i = 0; i <= 1024; ++i) write_file(d + "/" + std::to_string(i) + ".json", "");
  RunResult r = run_tool({"verify", "--trusted-keys", d, "--manifest", manifest()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: trusted keys directory " + d + " holds more than 1024 pubkey documents (*.json)\n");

  r = run_tool({"verify", "--trusted-keys", tmp_ / "none", "--manifest", manifest()});
  EXPECT_EQ(r.err, "Error: read trusted keys directory " + (tmp_ / "none") +
                       "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  // The same document twice on the command line names one key id twice.
  write_file(tmp_ / "one.json", one);
  r = run_tool({"verify", "--pubkey-json", tmp_ / "one.json", "--pubkey-json", tmp_ / "one.json", "--manifest",
                manifest()});
  EXPECT_EQ(r.err, "Error: pubkey documents " + (tmp_ / "one.json") + " and " + (tmp_ / "one.json") +
                       " both name key id \"ci-runner-1\"\n");
}

}  // namespace
}  // namespace novat::testing
