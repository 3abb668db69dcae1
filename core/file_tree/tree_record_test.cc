#include "core/file_tree/tree_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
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

json::CompactValue written_record(const TreeRules& rules, std::string_view tree_hash, const FileMap& files) {
  std::size_t bytes = 0;
  for (const auto& [name, hash] : files) bytes += TreeRecordWriter::file_member_size(name, hash);
  TreeRecordWriter writer(rules, static_cast<std::uint32_t>(files.size()), tree_hash, bytes);
  for (const auto& [name, hash] : files) writer.add_file(name, hash);
  return std::move(writer).finish();
}

// The writer's text is the sorted compact form of the record, whatever the
// rules and names hold (nothing, escapes, bytes that are not UTF-8).
TEST(TreeRecord, WriterTextIsTheSortedCompactFormOfTheRecord) {
  const struct {
    const char* name;
    TreeRules rules;
    FileMap files;
  } cases[] = {
      {"empty", {}, {}},
      {"rules and files", {{"src", "lib"}, {".git"}, {"o", "tmp"}}, {{"a", "sha256:1"}, {"b/c", "sha256:2"}}},
      {"escapes", {{"q\"uote"}, {"tab\t"}, {}}, {{"back\\slash", "sha256:3"}, {"\x01", "sha256:4"}}},
      {"not UTF-8 rules", {{"bad\xFF"}, {}, {"\xC3"}}, {{"\xC3\xA9", "sha256:5"}}},
  };
  for (const auto& c : cases) {
    json::Object file_map;
    for (const auto& [name, hash] : c.files) file_map.insert_or_assign(name, hash);
    auto texts = [](const std::vector<std::string>& v) {
      json::Array out;
      for (const std::string& t : v) out.emplace_back(utf8::lossy(t));
      return out;
    };
    json::Object rules;
    rules.insert_or_assign("include_roots", texts(c.rules.include_roots));
    rules.insert_or_assign("exempt_dirs", texts(c.rules.exempt_dirs));
    rules.insert_or_assign("exempt_extensions", texts(c.rules.exempt_extensions));
    json::Object record;
    record.insert_or_assign("files", std::move(file_map));
    record.insert_or_assign("file_tree_hash", "sha256:t");
    record.insert_or_assign("file_count", c.files.size());
    record.insert_or_assign("exempt_rules", std::move(rules));
    EXPECT_EQ(written_record(c.rules, "sha256:t", c.files).text(), json::sorted_compact_json(json::Value(record)))
        << c.name;
  }
}

// What sign writes, verify reads back unchanged: the writer and the reader
// agree on every member's name and shape, including rules that are not UTF-8.
TEST(TreeRecord, WrittenRecordReadsBackWithItsRulesAndFiles) {
  const TreeRules rules{{"src", "lib"}, {".git", "bad\xFF"}, {"o"}};
  const std::string a = testing::sha256_text("a");
  const std::string b = testing::sha256_text("b");
  const json::Value record = written_record(rules, "sha256:t", {{"a.txt", a}, {"d/b", b}}).to_value();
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
