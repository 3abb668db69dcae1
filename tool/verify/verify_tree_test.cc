#include "tool/verify/verify_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/reader.h"

namespace novat {
namespace {

using Paths = std::vector<std::string>;

TEST(VerifyTree, FileMapsCompareEntryByEntry) {
  const FileMap recorded = {{"a", "h1"}, {"b", "h2"}, {"d", "h4"}, {"d/e", "h5"}};
  const FileMap found = {{"a", "h1"}, {"b", "hX"}, {"c", "h3"}, {"d/e", "h5"}, {"z", "h9"}};
  const TreeDifference d = compare_file_maps(recorded, found);
  EXPECT_EQ(d.changed, Paths({"b"}));
  EXPECT_EQ(d.added, Paths({"c", "z"}));
  EXPECT_EQ(d.removed, Paths({"d"}));
  EXPECT_TRUE(compare_file_maps(found, found).empty());
  EXPECT_EQ(compare_file_maps({}, found).added.size(), found.size());
  EXPECT_EQ(compare_file_maps(found, {}).removed.size(), found.size());
}

TEST(VerifyTree, DifferenceReportCountsAndListsThePaths) {
  TreeDifference d;
  d.changed = {"src/a.txt", "src/b.txt"};
  d.added = {"new\nline.txt"};
  Error e = tree_difference_error(d, false);
  EXPECT_EQ(e.message(), "tree differs from manifest: 2 changed, 1 added");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "changed: src/a.txt\nchanged: src/b.txt\nadded: new\\u000aline.txt");

  d = {};
  d.removed = {"secrets/key"};
  e = tree_difference_error(d, false);
  EXPECT_EQ(e.message(), "tree differs from manifest: 1 removed");
  EXPECT_EQ(e.cause()->message(),
            "removed: secrets/key\n(entries only in the manifest may have come from an extra-hashes file at "
            "signing; pass it with --tree-extra-hashes-file)");
  e = tree_difference_error(d, true);
  EXPECT_EQ(e.cause()->message(),
            "removed: secrets/key\n(entries only in the manifest may have come from an extra-hashes file at "
            "signing)");
}

TEST(VerifyTree, LongDifferenceListsAreCut) {
  TreeDifference d;
  for (int i = 0; i < 150; ++i) d.added.push_back("f" + std::to_string(1000 + i));
  const Error e = tree_difference_error(d, false);
  EXPECT_EQ(e.message(), "tree differs from manifest: 150 added");
  const std::string& list = e.cause()->message();
  EXPECT_NE(list.find("added: f1099\n... and 50 more"), std::string::npos);
  EXPECT_EQ(list.find("f1100"), std::string::npos);
}

TEST(VerifyTree, RecordedTreeIsReadFromFileTreeExtras) {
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

TEST(VerifyTree, ExtrasOfAnotherShapeAreNamedByTheirFault) {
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

// A tree signed with one name that is not UTF-8, which then gains a second
// file listed under the same name and holding the same bytes: folding the two
// into one entry would find nothing changed.
TEST(VerifyTree, FileThatReadsAsAnotherFilesNameIsNeverFoldedIntoIt) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "verify-tree-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string root = dir + "/r";
  fs::create_directory(root);
  std::ofstream(root + "/bad\xFF.txt") << "same";
  std::ofstream(root + "/ok.txt") << "ok";

  cli::Sign sign;
  sign.tree = root;
  ::testing::internal::CaptureStderr();
  Result<HashSourceOutcome> signed_tree = build_file_tree_extras(sign);
  ASSERT_TRUE(signed_tree) << signed_tree.error().message();
  BuildManifest manifest;
  manifest.binary_hash = signed_tree->binary_hash;
  manifest.extras = signed_tree->extras;
  EXPECT_EQ(verify_tree(manifest, root, std::nullopt).value(), 2u);

  std::ofstream(root + "/bad\xFE.txt") << "same";
  Result<std::size_t> after = verify_tree(manifest, root, std::nullopt);
  ::testing::internal::GetCapturedStderr();
  fs::remove_all(dir);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().chain(),
            (std::vector<std::string>{"re-walk tree " + root,
                                      "walk_file_tree: bad\\xfe.txt and bad\\xff.txt are both listed as "
                                      "bad\xEF\xBF\xBD.txt; the tree hash cannot tell them apart"}));
}

}  // namespace
}  // namespace novat
