/*
 * Tests tree comparison in three layers: compare_file_maps on in-memory maps,
 * tree_difference_error on hand-built differences, and verify_tree end to end on temporary
 * directories. The directories are created with mkdtemp and removed afterwards. The end-to-end
 * tests build the recorded extras either with TreeRecordWriter or from a real hash_file_tree run.
 * Standard error is captured so the walk's summary lines stay out of the test output.
 */
#include "tool/verify/verify_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_tree/file_tree.h"
#include "core/crypto/hash_text.h"

namespace novat {
namespace {

using Paths = std::vector<std::string>;

// Covers all three kinds of difference at once. "d" counts as removed even though "d/e" still
// matches, because entries are compared by whole path.
TEST(VerifyTree, FileMapsCompareEntryByEntry) {
  const FileMap recorded = {{"a", "h1"}, {"b", "h2"}, {"d", "h4"}, {"d/e", "h5"}};
  const FileMap found = {{"a", "h1"}, {"b", "hX"}, {"c", "h3"}, {"d/e", "h5"}, {"z", "h9"}};
  const TreeDifference d = compare_file_maps(recorded, found);
  EXPECT_EQ(d.changed, Paths({"b"}));
  EXPECT_EQ(d.added, Paths({"c", "z"}));
  EXPECT_EQ(d.removed, Paths({"d"}));
  EXPECT_TRUE(compare_file_maps(found, found).empty());
  // With one side empty, every entry lands in a single list.
  EXPECT_EQ(compare_file_maps({}, found).added.size(), found.size());
  EXPECT_EQ(compare_file_maps(found, {}).removed.size(), found.size());
}

TEST(VerifyTree, DifferenceReportCountsAndListsThePaths) {
  TreeDifference d;
  d.changed = {"src/a.txt", "src/b.txt"};
  // A newline in a path is shown escaped, so each path keeps to one line of the report.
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
  // With had_extra_hashes true, the hint no longer tells the user to pass the file.
  e = tree_difference_error(d, true);
  EXPECT_EQ(e.cause()->message(),
            "removed: secrets/key\n(entries only in the manifest may have come from an extra-hashes file at "
            "signing)");
}

TEST(VerifyTree, LongDifferenceListsAreCut) {
  TreeDifference d;
  // Paths f1000 to f1149 sort in creation order, so the first 100 listed end at f1099.
  for (int i = 0; i < 150; ++i) d.added.push_back("f" + std::to_string(1000 + i));
  const Error e = tree_difference_error(d, false);
  EXPECT_EQ(e.message(), "tree differs from manifest: 150 added");
  const std::string& list = e.cause()->message();
  EXPECT_NE(list.find("added: f1099\n... and 50 more"), std::string::npos);
  EXPECT_EQ(list.find("f1100"), std::string::npos);
}

// The recorded list and the walked one differ in every way at once, with
// more paths than a report lists: each path is counted, the first ones listed.
TEST(VerifyTree, EveryDifferenceIsCountedAndTheFirstOnesListed) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the XXXXXX in place, writing through dir.data().
  std::string dir = (fs::temp_directory_path() / "verify-tree-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/change") << "now";
  std::ofstream(dir + "/keep") << "same";
  std::ofstream(dir + "/new") << "new";

  // "change" is recorded with other contents, "keep" with the same contents, and 150 "gone/" paths
  // do not exist on disk. "new" exists only on disk.
  std::vector<std::pair<std::string, std::string>> recorded = {{"change", sha256_text_of("then")},
                                                               {"keep", sha256_text_of("same")}};
  for (int i = 0; i < 150; ++i) recorded.emplace_back(fmt::format("gone/{:03}", i), sha256_text_of("x"));
  // The recorded files must be in ascending path order, since the merge in verify_tree reads them
  // in that order.
  std::sort(recorded.begin(), recorded.end());
  std::size_t files_bytes = 0;
  // The writer is told the total size of the file members and the file count before any file is
  // added.
  for (const auto& [path, hash] : recorded) files_bytes += TreeRecordWriter::file_member_size(path, hash);
  // "sha256:00" serves as both the recorded tree hash and binary_hash. It is never compared,
  // because the path difference fails first.
  TreeRecordWriter writer(TreeRules{}, static_cast<std::uint32_t>(recorded.size()), "sha256:00", files_bytes);
  for (const auto& [path, hash] : recorded) writer.add_file(path, hash);
  const json::CompactValue record = std::move(writer).finish();

  ::testing::internal::CaptureStderr();
  const TreeCheck checked = verify_tree("sha256:00", record.text(), dir, std::nullopt);
  ::testing::internal::GetCapturedStderr();
  fs::remove_all(dir);
  ASSERT_FALSE(checked.outcome);
  EXPECT_EQ(checked.outcome.error().message(), "tree differs from manifest: 1 changed, 1 added, 150 removed");
  std::string listed = "changed: change\nadded: new";
  // Changed and added take 2 of the 100 slots, leaving 98 removed paths listed and 150 - 98 = 52
  // counted.
  for (int i = 0; i < 98; ++i) listed += fmt::format("\nremoved: gone/{:03}", i);
  listed += "\n... and 52 more\n(entries only in the manifest may have come from an extra-hashes file at signing; "
            "pass it with --tree-extra-hashes-file)";
  EXPECT_EQ(checked.outcome.error().cause()->message(), listed);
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
  // The file name includes a byte that is not valid UTF-8.
  std::ofstream(root + "/bad\xFF.txt") << "same";
  std::ofstream(root + "/ok.txt") << "ok";

  TreeInput input;
  input.root = root;
  ::testing::internal::CaptureStderr();
  Result<HashedTree> signed_tree = hash_file_tree(input);
  ASSERT_TRUE(signed_tree) << signed_tree.error().message();
  const std::string& tree_hash = signed_tree->tree_hash;
  const std::string_view record = signed_tree->record.text();
  // Before the second file exists, the tree recorded by the walk verifies against itself with 2
  // files.
  const TreeCheck before = verify_tree(tree_hash, record, root, std::nullopt);
  ASSERT_TRUE(before.outcome) << before.outcome.error().message();
  EXPECT_EQ(before.file_count, 2u);

  // A second file whose name differs from the first only in that byte, with the same contents.
  std::ofstream(root + "/bad\xFE.txt") << "same";
  const TreeCheck after = verify_tree(tree_hash, record, root, std::nullopt);
  ::testing::internal::GetCapturedStderr();
  fs::remove_all(dir);
  ASSERT_FALSE(after.outcome);
  // The walk itself rejects the two names, so the failure comes from the re-walk step, not from a
  // file difference.
  EXPECT_EQ(after.outcome.error().chain(),
            (std::vector<std::string>{"re-walk tree " + root,
                                      "walk_file_tree: bad\\xfe.txt and bad\\xff.txt are both listed as "
                                      "bad\xEF\xBF\xBD.txt; the tree hash cannot tell them apart"}));
}

}  // namespace
}  // namespace novat
