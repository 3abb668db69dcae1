#include "tool/register/registration_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/text/display.h"
#include "tests/support/openssl_reference.h"

namespace novat::registry {
namespace {

RegisterTarget target(std::string name, std::string binary_hash) {
  RegisterTarget t;
  t.name = std::move(name);
  t.manifest.binary_hash = std::move(binary_hash);
  return t;
}

std::optional<json::Value> extras(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::optional<json::Value>(*v) : std::nullopt;
}

TEST(RegistrationPlan, BinariesMapIsSortedByBytesAndTheLaterDuplicateWins) {
  const std::vector<RegisterTarget> targets = {target("b", "B1"), target("a", "A"), target("ab", "AB"),
                                               target("b", "B2"), target("\xC3\xA9", "E"), target("Z", "Z")};
  const auto map = binaries_map(targets);
  std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Z", "Z"}, {"a", "A"}, {"ab", "AB"}, {"b", "B2"}, {"\xC3\xA9", "E"}};
  EXPECT_EQ(entries, expected);
}

TEST(RegistrationPlan, BuildHashCoversEveryEntryWithItsLineFeed) {
  const std::map<std::string, std::string> map = {{"b", "sha256:bb"}, {"a", "sha256:aa"}};
  EXPECT_EQ(derive_build_hash(map), testing::sha256_text("a:sha256:aa\nb:sha256:bb\n"));
  EXPECT_EQ(derive_build_hash({{"x86_64-unknown-linux-gnu", "h"}}),
            testing::sha256_text("x86_64-unknown-linux-gnu:h\n"));
}

TEST(RegistrationPlan, LineBreaksThatCouldForgeAnEntryAreRefused) {
  // {"a": "X\nb:Y"} would hash exactly like {"a": "X", "b": "Y"}.
  struct Case {
    std::map<std::string, std::string> binaries;
    std::string message;
  };
  const Case cases[] = {
      {{{"a", "X\nb:Y"}},
       "cannot derive the build hash: binary_hash of target a holds a line feed or carriage return"},
      {{{"a", "X"}, {"b\nc", "Y"}},
       "cannot derive the build hash: target name b\\u000ac holds a line feed or carriage return"},
      {{{"a\r", "X"}}, "cannot derive the build hash: target name a\\u000d holds a line feed or carriage return"},
      {{{"a", "X\r"}}, "cannot derive the build hash: binary_hash of target a holds a line feed or carriage return"},
  };
  for (const Case& c : cases) {
    const Result<std::string> hash = derive_build_hash(c.binaries);
    ASSERT_FALSE(hash.has_value()) << c.message;
    EXPECT_EQ(hash.error().message(), c.message);
  }
}

TEST(RegistrationPlan, ExtrasWithoutFileTreeHashAreAnOrdinaryBinaryTarget) {
  for (std::string_view text : {R"({"functions":[],"function_count":0})", R"([1,2])", R"("file_tree_hash")",
                                R"(5)", R"({"files":{"a":"x"},"file_count":1})"}) {
    Result<FileManifestInfo> info = file_manifest_info("t", extras(text));
    ASSERT_TRUE(info.has_value()) << text;
    EXPECT_FALSE(info->is_file_tree());
    EXPECT_EQ(info->file_manifest_count, 0u);
    EXPECT_FALSE(info->file_manifest_hash.has_value());
  }
  Result<FileManifestInfo> none = file_manifest_info("t", std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->is_file_tree());
}

TEST(RegistrationPlan, FileTreeExtrasGiveTheHashOfTheSortedCompactFilesObject) {
  // The value of "file_tree_hash" is never examined, and members come back sorted.
  Result<FileManifestInfo> info = file_manifest_info(
      "src", extras(R"({"file_tree_hash":7,"files":{"z.py":"sha256:2","a.py":"sha256:1"},"file_count":2})"));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_TRUE(info->is_file_tree());
  EXPECT_EQ(info->file_manifest_count, 2u);
  const std::string compact = R"({"files":{"a.py":"sha256:1","z.py":"sha256:2"}})";
  EXPECT_EQ(info->file_manifest_hash, testing::sha256_text(compact));
  EXPECT_EQ(info->file_manifest_json, extras(compact));
}

TEST(RegistrationPlan, FileTreeExtrasFaultsNameTheTarget) {
  struct Case {
    std::string_view extras;
    std::string message;
  };
  const Case cases[] = {
      {R"({"file_tree_hash":"h","file_count":0})", "FileTreeExtras on t missing `files` key"},
      {R"({"file_tree_hash":"h","files":{}})", "FileTreeExtras on t missing `file_count` key"},
      {R"({"file_tree_hash":"h","files":{},"file_count":-1})", "FileTreeExtras on t missing `file_count` key"},
      {R"({"file_tree_hash":"h","files":{},"file_count":3.0})", "FileTreeExtras on t missing `file_count` key"},
      {R"({"file_tree_hash":"h","files":{},"file_count":"0"})", "FileTreeExtras on t missing `file_count` key"},
      {R"({"file_tree_hash":"h","files":{},"file_count":null})", "FileTreeExtras on t missing `file_count` key"},
      {R"({"file_tree_hash":"h","files":["a","b","c"],"file_count":3})",
       "FileTreeExtras inconsistency on t: extras.file_count (3) != extras.files length (0)"},
      {R"({"file_tree_hash":"h","files":{"a":"x"},"file_count":2})",
       "FileTreeExtras inconsistency on t: extras.file_count (2) != extras.files length (1)"},
  };
  for (const Case& c : cases) {
    Result<FileManifestInfo> info = file_manifest_info("t", extras(c.extras));
    ASSERT_FALSE(info.has_value()) << c.extras;
    EXPECT_EQ(info.error().message(), c.message);
    EXPECT_EQ(info.error().cause(), nullptr);
  }
}

TEST(RegistrationPlan, ContentShapeCountsFileTreeAndOtherTargets) {
  FileManifestInfo file;
  file.file_manifest_json = json::Value(json::Object{{"files", json::Object{}}});
  const FileManifestInfo binary;
  EXPECT_EQ(content_shape({file}), "file");
  EXPECT_EQ(content_shape({file, file}), "file");
  EXPECT_EQ(content_shape({binary}), "binary");
  EXPECT_EQ(content_shape({binary, file, binary}), "mixed (1 file, 2 binary)");
}

TEST(RegistrationPlan, ModulesPrintAsAQuotedListWithEscapes) {
  EXPECT_EQ(display::list(std::vector<std::string>{"core"}), R"(["core"])");
  EXPECT_EQ(display::list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(display::list(std::vector<std::string>{"a", "", "b c"}), R"(["a", "", "b c"])");
  EXPECT_EQ(display::list(std::vector<std::string>{"q\"b\\s"}), R"(["q\"b\\s"])");
  EXPECT_EQ(display::list(std::vector<std::string>{std::string("t\tn\nr\rz\0e\x1b" "d\x7f", 12)}), R"(["t\tn\nr\rz\0e\u{1b}d\u{7f}"])");
  EXPECT_EQ(display::list(std::vector<std::string>{"\xC2\x85", "caf\xC3\xA9"}), R"(["\u{85}", "café"])");
}

TEST(RegistrationPlan, TokenIsMoveOnlyAndEmptiedWhenMovedFrom) {
  RegistryToken a(std::string(40, 'k'));
  RegistryToken b(std::move(a));
  EXPECT_EQ(b.value(), std::string(40, 'k'));
  EXPECT_TRUE(a.value().empty());  // NOLINT(bugprone-use-after-move): checking the moved-from state
  static_assert(!std::is_copy_constructible_v<RegistryToken>);
}

}  // namespace
}  // namespace novat::registry
