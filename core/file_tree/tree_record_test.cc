#include "core/file_tree/tree_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "tests/support/openssl_reference.h"

namespace novat {
namespace {

using Paths = std::vector<std::string>;

TEST(TreeRecord, RecordedTreeIsReadFromFileTreeExtras) {
  const json::Value extras = json::parse(R"({
    "exempt_rules": {"exempt_dirs": [".git"], "exempt_extensions": ["o", "o"], "include_roots": []},
    "file_count": 2, "file_tree_hash": "sha256:t", "files": {"a": "sha256:1", "b/c": "sha256:2"}, "more": 1})")
                                 .value();
  Result<RecordedTree> r = read_recorded_tree(extras);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exempt_dirs, Paths({".git"}));
  EXPECT_EQ(r->exempt_extensions, Paths({"o", "o"}));
  EXPECT_TRUE(r->include_roots.empty());
  EXPECT_EQ(r->file_count, 2u);
  EXPECT_EQ(r->file_tree_hash, "sha256:t");
  EXPECT_EQ(r->files, FileMap({{"a", "sha256:1"}, {"b/c", "sha256:2"}}));
}

TEST(TreeRecord, ExtrasOfAnotherShapeAreNamedByTheirFault) {
  const std::string rules = R"("exempt_rules": {"exempt_dirs": [], "exempt_extensions": [], "include_roots": []})";
  const struct {
    std::string extras;
    std::string reason;
  } cases[] = {
      {"[]", "they are not an object"},
      {R"({"functions": {}, "metadata": {}})", "missing member `exempt_rules`"},
      {R"({"exempt_rules": {"exempt_dirs": [], "exempt_extensions": []}})",
       "missing member `exempt_rules.include_roots`"},
      {R"({"exempt_rules": {"exempt_dirs": [1], "exempt_extensions": [], "include_roots": []}})",
       "`exempt_rules.exempt_dirs` must be an array of strings"},
      {"{" + rules + R"(, "file_tree_hash": "h", "files": {}})", "missing member `file_count`"},
      {"{" + rules + R"(, "file_count": -1, "file_tree_hash": "h", "files": {}})",
       "`file_count` must be an unsigned integer"},
      {"{" + rules + R"(, "file_count": 0, "file_tree_hash": null, "files": {}})", "`file_tree_hash` must be a string"},
      {"{" + rules + R"(, "file_count": 0, "file_tree_hash": "h", "files": {"a": 1}})",
       "`files` must be an object of strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extras);
    Result<RecordedTree> r = read_recorded_tree(json::parse(c.extras).value());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "manifest extras are not file-tree extras: " + c.reason);
  }
}

// What sign writes, verify reads back unchanged: the writer and the reader
// agree on every member's name and shape, including rules that are not UTF-8.
TEST(TreeRecord, WrittenRecordReadsBackWithItsRulesAndFiles) {
  const TreeRules rules{{"src", "lib"}, {".git", "bad\xFF"}, {"o"}};
  const std::string a = testing::sha256_text("a");
  const std::string b = testing::sha256_text("b");
  const json::Value record = file_tree_record(rules, 2, "sha256:t",
                                              {json::Member{"a.txt", json::Value(a)}, json::Member{"d/b", json::Value(b)}});
  Result<RecordedTree> r = read_recorded_tree(record);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->include_roots, Paths({"src", "lib"}));
  EXPECT_EQ(r->exempt_dirs, Paths({".git", "bad\xEF\xBF\xBD"}));
  EXPECT_EQ(r->exempt_extensions, Paths({"o"}));
  EXPECT_EQ(r->file_count, 2u);
  EXPECT_EQ(r->file_tree_hash, "sha256:t");
  EXPECT_EQ(r->files, FileMap({{"a.txt", a}, {"d/b", b}}));
}

// The tree hash is the SHA-256 of "path:hash\n" lines, computed here by
// OpenSSL over the lines written out by hand.
TEST(TreeRecord, TreeHashOfTheFileMapMatchesTheDigestOfItsLines) {
  const std::string h1 = testing::sha256_text("1");
  const std::string h2 = testing::sha256_text("2");
  const FileMap files = {{"b", h2}, {"a/c", h1}};
  EXPECT_EQ(canonical_tree_hash(files), testing::sha256_text("a/c:" + h1 + "\nb:" + h2 + "\n"));
}

}  // namespace
}  // namespace novat
