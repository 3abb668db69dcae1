#include "core/contribution/outbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/support/contribution_fixture.h"

namespace novat {
namespace {

using namespace contribution_testing;

TEST(OutboxComponent, KeepsSafeAsciiAndReplacesEveryOtherCharacterOnce) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"release/1.2-x86_64-unknown-linux-gnu", "release_1.2-x86_64-unknown-linux-gnu"},
      {"AZaz09-._", "AZaz09-._"},
      {"two words", "two_words"},
      {"caf\xC3\xA9", "caf_"},                 // é, two bytes
      {"\xE2\x82\xAC" "1", "_1"},              // €, three bytes
      {"\xF0\x9F\x98\x80!", "__"},             // U+1F600, four bytes
      {"a\xFF" "b", "a_b"},                    // a stray byte
      {"..", ".."},
      {"", ""},
      {"a\\b:c*d", "a_b_c_d"},
  };
  for (const auto& c : cases) EXPECT_EQ(outbox_component(c.in), c.out) << c.in;
}

TEST(OutboxRoot, NovatHomeThenHomeThenUserProfileThenWorkingDirectory) {
  using Env = OutboxEnvironment;
  const struct {
    Env env;
    std::string_view root;
  } cases[] = {
      {Env{"/tmp/x", "/home/u", "/profile"}, "/tmp/x"},
      {Env{"", "/home/u", "/profile"}, "/home/u/novat"},
      {Env{std::nullopt, "/home/u", std::nullopt}, "/home/u/novat"},
      {Env{std::nullopt, "/home/u/", std::nullopt}, "/home/u/novat"},
      {Env{std::nullopt, "", "/profile"}, "novat"},  // an empty HOME still wins
      {Env{"", std::nullopt, "/profile"}, "/profile/novat"},
      {Env{std::nullopt, std::nullopt, std::nullopt}, "./novat"},
  };
  for (const auto& c : cases) EXPECT_EQ(outbox_root(c.env), c.root);
}

TEST(ContributionPath, FiltersBuildIdAndTargetUnderTheKindFolder) {
  EXPECT_EQ(contribution_path("/tmp/x", "release/1.2", "x86_64-unknown-linux-gnu"),
            "/tmp/x/ceg/outbox/build_manifest_contribution/release_1.2-x86_64-unknown-linux-gnu.json");
  EXPECT_EQ(contribution_path("./novat", "b 1", "t\xC3\xA9"),
            "./novat/ceg/outbox/build_manifest_contribution/b_1-t_.json");
  EXPECT_EQ(contribution_path("/tmp/x/", "b", "t"), "/tmp/x/ceg/outbox/build_manifest_contribution/b-t.json");
}

TEST(WriteContribution, ARerunReplacesTheFileAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  Result<std::string> first = write_contribution(input_for(), dir.path());
  ASSERT_TRUE(first);
  const std::string first_text = read_file(*first);
  // Same seeds and generated_at: deterministic signatures, identical file.
  ASSERT_TRUE(write_contribution(input_for(), dir.path()));
  EXPECT_EQ(read_file(*first), first_text);

  Result<std::string> second = write_contribution(
      input_for("{\"build_id\":\"release/1.2\",\"generated_at\":\"2027-01-01T00:00:00+00:00\"}"), dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  const std::string second_text = read_file(*second);
  EXPECT_NE(second_text, first_text);
  EXPECT_NE(second_text.find("\"created_at\": \"2027-01-01T00:00:00+00:00\""), std::string::npos);
  EXPECT_EQ(entries_of(fs::path(*first).parent_path().string()),
            std::vector<std::string>{"release_1.2-x86_64-unknown-linux-gnu.json"});
}

TEST(WriteContribution, OutboxThatCannotBeCreatedGivesTheOsErrorInOneMessage) {
  ScratchDir dir;
  const std::string file = dir.path() + "/plain-file";
  std::ofstream(file) << "x";
  Result<std::string> path = write_contribution(input_for(), file + "/root");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(),
            "write CEG outbox: Integrity check error: CEG outbox io: Not a directory (os error 20)");
  EXPECT_EQ(path.error().cause(), nullptr);
}

TEST(WriteOutboxFile, FailedReplaceRemovesTheTemporaryFile) {
  ScratchDir dir;
  const std::string target = dir.path() + "/out/name.json";
  fs::create_directories(target + "/occupied");  // a non-empty directory where the file should go
  Status written = write_outbox_file(target, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Integrity check error: CEG outbox io: Is a directory (os error 21)");
  EXPECT_EQ(entries_of(dir.path() + "/out"), std::vector<std::string>{"name.json"});
}

TEST(WriteOutboxFile, LongNamesStillGetATemporaryFile) {
  ScratchDir dir;
  const std::string name = std::string(250, 'n') + ".json";  // 255 bytes, the most a name may have
  Status written = write_outbox_file(dir.path() + "/" + name, "{}");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{name});
}

}  // namespace
}  // namespace novat
