/*
 * Tests of the sign command. They check that the extras file takes exactly one JSON value of any
 * kind and reports each refused file through a two-link error chain. They also check that a file
 * output and standard output carry identical bytes, and that the contribution file and its notice
 * appear only when the outbox opens. Two more check that a run derives its keys once with or
 * without a contribution, and that hash source and extras faults come before seed faults. Each
 * test works inside its own temporary directory, held by the fixture.
 */
#include "tool/sign/sign_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/keys/hybrid_key_pair_test_helper.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scratch_files.h"

namespace novat {
namespace {

class SignCommandTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string put(const std::string& name, const std::string& content) const {
    testing::write_file(path(name), content);
    // Private, as seed files should be: a readable seed adds a warning.
    std::filesystem::permissions(path(name), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path(name);
  }

  testing::TempDir dir_;
};

TEST_F(SignCommandTest, ExtrasFileHoldsExactlyOneJsonValueOfAnyKind) {
  struct Ok {
    std::string content;
    json::Value value;
  };
  // The object case repeats "b": the expected value keeps the later 3 and orders the keys a before
  // b.
  const Ok accepted[] = {
      {"null", json::Value(nullptr)},
      {" [1, \"a\"]\n", json::Array{1, "a"}},
      {"\"text\"", "text"},
      {"-2.5", -2.5},
      {"{\"b\":1,\"a\":2,\"b\":3}", json::Object{{"a", 2}, {"b", 3}}},
  };
  for (const Ok& c : accepted) {
    Result<json::CompactValue> v = read_extras_file(put("extras.json", c.content));
    ASSERT_TRUE(v) << c.content << ": " << v.error().message();
    EXPECT_EQ(*v, c.value) << c.content;
  }

  struct Bad {
    std::string content;
    std::vector<std::string> chain;
  };
  const std::string p = path("extras.json");
  // The invalid UTF-8 case fails while the file is read, before any parsing, so its chain begins
  // with "read extras at" and not "parse extras JSON".
  const Bad refused[] = {
      {"1 2", {"parse extras JSON", "trailing characters at line 1 column 3"}},
      {"{} x", {"parse extras JSON", "trailing characters at line 1 column 4"}},
      {"", {"parse extras JSON", "EOF while parsing a value at line 1 column 1"}},
      {"\"\xC3\"", {"read extras at " + p, "stream did not contain valid UTF-8"}},
  };
  for (const Bad& c : refused) {
    Result<json::CompactValue> v = read_extras_file(put("extras.json", c.content));
    ASSERT_FALSE(v) << c.content;
    EXPECT_EQ(v.error().chain(), c.chain) << c.content;
  }
  Result<json::CompactValue> missing = read_extras_file(path("none.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            (std::vector<std::string>{"read extras at " + path("none.json"), "No such file or directory (os error 2)"}));
}

// binary_hash is used as given and never checked against a file; with no output set, a run writes
// to standard output.
cli::Sign sign_args(const std::string& ed, const std::string& ml) {
  cli::Sign s;
  s.primitive = "Envoy";
  s.build_id = "b-7";
  s.target = "aarch64-apple-darwin";
  s.binary_hash = "not checked";
  s.binary_version = "0.1.0";
  s.ed25519_seed = ed;
  s.mldsa_secret = ml;
  s.key_id = "k";
  return s;
}

TEST_F(SignCommandTest, StandardOutputCarriesExactlyTheBytesOfTheOutputFile) {
  const std::string ed = put("ed", std::string(32, '\x01'));
  const std::string ml = put("ml", std::string(32, '\x02'));
  // The fraction expected below is .000123, so the second field counts nanoseconds and 123000 of
  // them make 123 microseconds.
  const UtcClock clock = [] { return UtcTime{1700000000, 123'000}; };
  cli::Sign to_file = sign_args(ed, ml);
  to_file.extras = put("extras.json", "{\"z\":[1e2],\"a\":null}");
  to_file.output = path("out.json");
  ASSERT_TRUE(run_sign(to_file, clock));

  cli::Sign to_stdout = to_file;
  to_stdout.output.reset();
  // Flushing first keeps earlier buffered output out of the capture file; stdout is then pointed
  // at that file and put back afterwards.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int captured = ::open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(captured, STDOUT_FILENO);
  const Status s = run_sign(to_stdout, clock);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(captured);
  ASSERT_TRUE(s) << s.error().message();

  const std::string file = testing::read_file(path("out.json"));
  EXPECT_EQ(testing::read_file(path("stdout")), file);
  // The written text has no final line break.
  EXPECT_EQ(file.back(), '}');
  EXPECT_NE(file.find("\"generated_at\": \"2023-11-14T22:13:20.000123+00:00\""), std::string::npos);
  // Envoy is laid out as an other-record, not as a bare string.
  EXPECT_NE(file.find("\"primitive\": {\n    \"other\": \"Envoy\"\n  },"), std::string::npos);
}

using testing::ScopedEnv;

TEST_F(SignCommandTest, ContributionNoticeFollowsTheManifestLineOnlyWhenTheFileIsWritten) {
  cli::Sign s = sign_args(put("ed", std::string(32, '\x01')), put("ml", std::string(32, '\x02')));
  s.output = path("out.json");
  s.on_behalf_of = "human-key-9";
  s.delegation_ref = "grant-42";
  const std::string manifest_line = "Signed manifest written to " + path("out.json") + "\n";
  {
    ScopedEnv home("NOVAT_HOME", path("home"));
    ::testing::internal::CaptureStderr();
    const Status st = run_sign(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    // The contribution's file name is the build id and the target joined by a hyphen, under the
    // outbox of NOVAT_HOME.
    EXPECT_EQ(err, manifest_line + "CC-native manifest Contribution \xE2\x86\x92 " + path("home") +
                       "/ceg/outbox/build_manifest_contribution/b-7-aarch64-apple-darwin.json\n");
  }
  {
    // An outbox that cannot be opened is found before the manifest is
    // written, so neither file nor notice appears.
    std::filesystem::remove(path("out.json"));
    // NOVAT_HOME names a regular file, so opening the outbox fails with Not a directory.
    ScopedEnv home("NOVAT_HOME", put("not-a-dir", "x"));
    ::testing::internal::CaptureStderr();
    const Status st = run_sign(s);
    // The outbox is opened before the manifest is written, so no stderr line and no out.json
    // appear.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(path("out.json")));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "write CEG outbox: Integrity check error: CEG outbox io: Not a directory (os error 20)");
  }
}

// The manifest and its contribution are signed by one key pair, derived once.
TEST_F(SignCommandTest, SignWithAContributionDerivesTheKeysOnce) {
  cli::Sign s = sign_args(put("ed", std::string(32, '\x01')), put("ml", std::string(32, '\x02')));
  s.output = path("out.json");
  ScopedEnv home("NOVAT_HOME", path("home"));
  // s keeps the contribution fields once they are set, so the runs go without a contribution first
  // and with one second.
  for (const bool contribution : {false, true}) {
    if (contribution) {
      s.on_behalf_of = "human-key-9";
      s.delegation_ref = "grant-42";
    }
    const std::uint64_t before = mldsa65_key_derivations_for_testing();
    ::testing::internal::CaptureStderr();
    const Status st = run_sign(s);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    // Each run, with or without a contribution, raises the derivation counter by exactly one.
    EXPECT_EQ(mldsa65_key_derivations_for_testing() - before, 1u) << contribution;
  }
  EXPECT_TRUE(std::filesystem::exists(path("home") + "/ceg/outbox/build_manifest_contribution/b-7-aarch64-apple-darwin.json"));
}

TEST_F(SignCommandTest, HashSourceAndExtrasFaultsComeBeforeSeedFaults) {
  cli::Sign s = sign_args(path("no-ed"), path("no-ml"));
  s.binary_hash.reset();
  s.binary = path("no-binary");
  // Both seed paths are missing, yet the binary read fault is the one reported.
  EXPECT_EQ(run_sign(s).error().message(), "read binary at " + path("no-binary"));

  s = sign_args(path("no-ed"), path("no-ml"));
  s.extras = put("extras.json", "[");
  EXPECT_EQ(run_sign(s).error().message(), "parse extras JSON");

  s = sign_args(path("no-ed"), path("no-ml"));
  EXPECT_EQ(run_sign(s).error().message(), "read key at " + path("no-ed"));
  // The ed seed has only 31 bytes, but the missing ml file is reported, so both key files are read
  // before the seed length is checked.
  s = sign_args(put("ed", std::string(31, 'e')), path("no-ml"));
  EXPECT_EQ(run_sign(s).error().message(), "read key at " + path("no-ml"));
  EXPECT_FALSE(std::filesystem::exists(path("out.json")));
}

}  // namespace
}  // namespace novat
