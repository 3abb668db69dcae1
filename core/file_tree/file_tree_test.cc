/*
 * Tests hash_file_tree by building real trees on disk and comparing each result with hashes
 * computed separately through OpenSSL. ScratchDir gives every test its own temporary directory,
 * and TreeFixture fills one with a varied tree, keeping a map from each relative path to the
 * content it should be hashed from. expected_tree_hash rebuilds the tree hash from its
 * "path:hash\n" definition over a std::map, so the expectations never go through the code under
 * test. ThreadStartLimitForTesting and AfterWalkHookForTesting fix when files are opened and
 * change the tree between the listing and the hashing. run_unprivileged forks a child without
 * privileges so that permission failures can show.
 */
#include "core/file_tree/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/file_tree/file_tree_test_helper.h"
#include "core/helper_threads.h"
#include "core/helper_threads_test_helper.h"
#include "core/json/writer.h"

namespace novat {
namespace {

// The record as a value, after checking that its text is the sorted compact
// form and that its count agrees with the tree's.
json::Value record(const HashedTree& tree) {
  // Parsing the record and writing it again must give back exactly the stored text, which proves
  // the text is already in sorted compact form.
  json::Value value = tree.record.to_value();
  EXPECT_EQ(json::sorted_compact_json(value), tree.record.text());
  // The count in the record must match the count the struct carries, so callers can use either
  // one.
  EXPECT_EQ(value.find("file_count")->as_unsigned(), tree.file_count);
  return value;
}

namespace fs = std::filesystem;

// Expected hashes come from OpenSSL directly, never from the code under test.
std::string openssl_sha256_hex(std::string_view data) {
  // EVP_MAX_MD_SIZE is large enough for any digest; for SHA-256, len comes back as 32, which gives
  // 64 hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr), 1);
  // Writes the high nibble first, in lowercase: a byte 0xab becomes "ab".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xF]);
  }
  return out;
}

// Builds the same form the tree lists: "sha256:" plus 64 hex characters, 71 characters in all.
std::string hash_text(std::string_view content) { return "sha256:" + openssl_sha256_hex(content); }

// `text` with "{dir}" replaced by `dir`.
std::string fill(std::string text, const std::string& dir) {
  // Each search starts again from the beginning, so `dir` must not itself contain "{dir}". The 5
  // is the length of "{dir}".
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// `text` with the escapes a JSON string needs for the control characters used here.
std::string json_escape(std::string_view text) {
  // Escapes only line feed and carriage return. Quotes and backslashes pass through unchanged, so
  // callers may use it only on names that have neither.
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The tree hash from its definition: "path:hash\n" per entry in byte order.
std::string expected_tree_hash(const std::map<std::string, std::string>& path_to_hash) {
  // A std::map of std::string keys iterates in byte order, the order the tree hash uses. For
  // example, "B.txt" (0x42) comes before "a.txt" (0x61), which comes before "a/b.txt" ('.' 0x2e <
  // '/' 0x2f).
  std::string input;
  for (const auto& [path, hash] : path_to_hash) input += path + ":" + hash + "\n";
  return hash_text(input);
}

void write(const fs::path& path, const std::string& content) {
  // Creates the parent directories first, so nested relative paths such as "src/lib/util.py" can
  // be written in one call.
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
  // disk before any walk reads them. Binary mode writes them unchanged.
  std::ofstream(path, std::ios::binary) << content;
}

// Owns a fresh temporary directory for one test and removes it with everything inside when it goes
// out of scope.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place, inside the string's own buffer.
    std::string tmpl = (fs::temp_directory_path() / "tree-test-XXXXXX").string();
    // A constructor cannot return a failure, so an uncreatable directory aborts the whole test
    // run.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    // mkdtemp creates the directory with mode 0700. Widening it to 0755 lets a process running as
    // another user, as in run_unprivileged, reach the tree inside it.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~ScratchDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away, then remove everything.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // Each directory is made accessible before the iterator descends into it, so a directory set
      // to mode 0 or 0444 can still be listed and removed. Links are skipped because permissions
      // follows a link to its target, which may lie outside the directory.
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Joins with a plain "/" and returns a string, which is what TreeInput and the helpers take.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A TreeInput with only the root set: no includes, no exemptions and no extra hashes.
TreeInput tree_input(const std::string& root) {
  TreeInput sign;
  sign.root = root;
  return sign;
}

// A tree with hidden entries, exempt names at several depths, links, a FIFO
// and a name that is not UTF-8, plus a sibling tree outside the root.
class TreeFixture : public ::testing::Test {
 protected:
  // Each entry written also goes into content_, under the relative path the walk should report, so
  // the expected hashes come from the same table that built the tree.
  void SetUp() override {
    root_ = dir_ / "root";
    other_ = dir_ / "other";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha\n"},
        {"B.txt", "bravo\n"},
        {"a/b.txt", "a-b\n"},
        {".env", "SECRET=1\n"},
        {".config.yml", "k: v\n"},
        {"archive.tar.gz", "gz"},
        {".git/HEAD", "ref: refs/heads/main\n"},
        {"node_modules/x.js", "x"},
        {"src/main.c", "int main() {}\n"},
        {"src/lib/util.py", "print()\n"},
        {"src/node_modules/y.js", "y"},
        {"src/deep/node_modules/z.js", "z"},
        {"src/deep/keep.txt", "keep"},
    };
    for (const auto& [rel, content] : files) {
      write(fs::path(root_) / rel, content);
      content_[rel] = content;
      // link_dir is a link to src, so each file under src can also be reached as link_dir/...;
      // only the "include link followed" case expects these keys.
      if (rel.starts_with("src/")) content_["link_dir/" + rel.substr(4)] = content;
    }
    // Listed as "bad\uFFFD.txt".
    write(root_ + "/bad\xFF.txt", "same");
    // The key is the replacement text the walk lists, while the file on disk has the raw byte
    // name.
    content_["bad\xEF\xBF\xBD.txt"] = "same";
    write(other_ + "/o.txt", "outside");
    // This file lies outside the root and is reached only through the "../other" include, so
    // all_keys leaves it out.
    content_["../other/o.txt"] = "outside";

    // The file link, the directory link, the dangling link and the FIFO are not in content_, so
    // every case expects the walk to skip them without failing.
    fs::create_symlink("a.txt", root_ + "/link_file");
    fs::create_directory_symlink("src", root_ + "/link_dir");
    fs::create_symlink("nowhere", root_ + "/dangling");
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  }

  // The keys of a walk from the root with no rules: every entry except those reachable only
  // through the directory link or the sibling tree.
  std::vector<std::string> all_keys() const {
    std::vector<std::string> keys;
    for (const auto& [rel, content] : content_) {
      if (!rel.starts_with("link_dir/") && !rel.starts_with("../")) keys.push_back(rel);
    }
    return keys;
  }

  // at() throws for a key that is not in content_, so a misspelt key in a case fails the test
  // instead of hashing empty content.
  std::map<std::string, std::string> hashes_of(const std::vector<std::string>& keys) const {
    std::map<std::string, std::string> out;
    for (const std::string& k : keys) out[k] = hash_text(content_.at(k));
    return out;
  }

  ScratchDir dir_;
  std::string root_;
  std::string other_;
  std::map<std::string, std::string> content_;  // relative path -> content
};

// Returns `keys` minus every entry of `drop`, keeping the remaining order.
std::vector<std::string> without(std::vector<std::string> keys, const std::vector<std::string>& drop) {
  std::erase_if(keys, [&](const std::string& k) { return std::ranges::find(drop, k) != drop.end(); });
  return keys;
}

TEST_F(TreeFixture, WalkSettingsSelectTheExpectedFilesAndTreeHash) {
  const std::vector<std::string> all = all_keys();
  const std::vector<std::string> src_keys = {"src/main.c", "src/lib/util.py", "src/node_modules/y.js",
                                             "src/deep/node_modules/z.js", "src/deep/keep.txt"};
  struct Case {
    std::string name;
    std::string root_suffix;
    std::vector<std::string> include, exempt_dir, exempt_ext;
    std::vector<std::string> keys;
  };
  // "extensions never match" shows that only the last extension is compared, exactly and by case:
  // "tar.gz", ".py", "env" (for ".env"), "YML" and "" exempt nothing. "exempt start dir is walked"
  // shows that an include named in exempt_dirs is still walked, while a nested exempt directory
  // below it is not. In "overlapping includes", src, ./src and src/deep reach the same files, and
  // each is listed once.
  const std::vector<Case> cases = {
      {"everything", "", {}, {}, {}, all},
      {"root with trailing slash", "/", {}, {}, {}, all},
      {"root ending in dot", "/.", {}, {}, {}, all},
      {"exempt dir at every depth", "", {}, {"node_modules"}, {},
       without(all, {"node_modules/x.js", "src/node_modules/y.js", "src/deep/node_modules/z.js"})},
      {"hidden and nested exempt dirs", "", {}, {".git", "deep"}, {},
       without(all, {".git/HEAD", "src/deep/node_modules/z.js", "src/deep/keep.txt"})},
      {"last extension only", "", {}, {}, {"gz", "yml", "py"},
       without(all, {"archive.tar.gz", ".config.yml", "src/lib/util.py"})},
      {"extensions never match", "", {}, {}, {"tar.gz", ".py", "env", "YML", ""}, all},
      {"exempt start dir is walked", "", {"src"}, {"src", "node_modules"}, {},
       {"src/main.c", "src/lib/util.py", "src/deep/keep.txt"}},
      {"overlapping includes", "", {"src", "./src", "a", "src/deep"}, {}, {},
       [&] {
         auto k = src_keys;
         k.push_back("a/b.txt");
         return k;
       }()},
      {"missing include skipped, parent include kept", "", {"missing", "../other"}, {}, {},
       {"../other/o.txt"}},
      {"include link followed", "", {"link_dir"}, {}, {},
       {"link_dir/main.c", "link_dir/lib/util.py", "link_dir/node_modules/y.js",
        "link_dir/deep/node_modules/z.js", "link_dir/deep/keep.txt"}},
      {"include dot", "", {"."}, {}, {}, all},
  };
  // Every case checks the same three things: the tree hash, the record's hash and count, and the
  // record's files, each compared with the values from the case's keys.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeInput sign = tree_input(root_ + c.root_suffix);
    sign.include = c.include;
    sign.exempt_dirs = c.exempt_dir;
    sign.exempt_extensions = c.exempt_ext;
    auto out = hash_file_tree(sign);
    ASSERT_TRUE(out.has_value()) << out.error().message();

    const auto expected = hashes_of(c.keys);
    EXPECT_EQ(out->tree_hash, expected_tree_hash(expected));
    // The record's members sit next to the tree's other values; record() has already checked that
    // its text is canonical.
    const json::Value extras = record(*out);
    EXPECT_EQ(*extras.find("file_tree_hash"), json::Value(out->tree_hash));
    EXPECT_EQ(*extras.find("file_count"), json::Value(expected.size()));
    std::map<std::string, std::string> got;
    // Collects the "files" object as path to hash text, so it can be compared with the expected
    // map as a whole.
    for (const auto& m : extras.find("files")->as_object()) got[m.name] = m.value.as_string();
    EXPECT_EQ(got, expected);
  }
}

TEST(TreeHash, EmptyMapIsDigestOfEmptyInput) {
  // With no entries, the tree hash is the digest of zero bytes.
  EXPECT_EQ(canonical_tree_hash({}), hash_text(""));
}

TEST(TreeHash, SingleFileHashesOneSeventyEightByteLine) {
  const std::string h = hash_text("hello");
  const std::string line = "a.txt:" + h + "\n";
  // 78 = 5 for "a.txt" + 1 for ':' + 71 for the hash text + 1 for the line feed.
  ASSERT_EQ(line.size(), 78u);
  EXPECT_EQ(canonical_tree_hash({{"a.txt", h}}), hash_text(line));
}

TEST(TreeHash, KeysSortByBytes) {
  const std::string h = hash_text("");
  // FileMap orders keys by bytes, so uppercase letters come before lowercase and "a.txt" comes
  // before "a/b.txt".
  FileMap files = {{"a/b.txt", h}, {"a.txt", h}, {"B.txt", h}};
  std::vector<std::string> order;
  for (const auto& [k, v] : files) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"B.txt", "a.txt", "a/b.txt"}));
  EXPECT_EQ(canonical_tree_hash(files),
            hash_text("B.txt:" + h + "\na.txt:" + h + "\na/b.txt:" + h + "\n"));
}

// An empty directory gives the digest of zero bytes, a count of 0 and an empty "files" object.
TEST(FileTree, EmptyRootGivesEmptyFilesAndEmptyInputHash) {
  ScratchDir dir;
  fs::create_directory(dir / "empty");
  auto out = hash_file_tree(tree_input(dir / "empty"));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->tree_hash, hash_text(""));
  EXPECT_EQ(*record(*out).find("file_count"), json::Value(0));
  EXPECT_EQ(*record(*out).find("files"), json::Value(json::Object{}));
}

TEST(FileTree, ExtrasCarryRulesAsPassedInSortedMemberOrder) {
  ScratchDir dir;
  write(dir / "r/src/x", "x");
  TreeInput sign = tree_input(dir / "r");
  // The rules are recorded as given, with duplicates and order kept. The include "gone" does not
  // exist and is skipped without failing.
  sign.include = {"src", "src", "gone"};
  sign.exempt_dirs = {"b", "a", "b"};
  sign.exempt_extensions = {"z", "y"};
  auto out = hash_file_tree(sign);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  const json::Value expected = json::Object{
      {"exempt_rules", json::Object{{"exempt_dirs", json::Array{"b", "a", "b"}},
                                    {"exempt_extensions", json::Array{"z", "y"}},
                                    {"include_roots", json::Array{"src", "src", "gone"}}}},
      {"file_count", 1},
      {"file_tree_hash", expected_tree_hash({{"src/x", hash_text("x")}})},
      {"files", json::Object{{"src/x", hash_text("x")}}},
  };
  const json::Value got = record(*out);
  EXPECT_EQ(got, expected);
  std::vector<std::string> names;
  for (const auto& m : got.as_object()) names.push_back(m.name);
  // The record's top-level members must come out in byte order, not in the order they were built.
  EXPECT_EQ(names, (std::vector<std::string>{"exempt_rules", "file_count", "file_tree_hash", "files"}));
}

TEST(FileTree, ExtraHashesReplaceAndAddEntriesAndCountInSummaryLine) {
  ScratchDir dir;
  write(dir / "r/a.txt", "a");
  write(dir / "r/b.txt", "b");
  write(dir / "r/c/d.txt", "d");
  // The extra values are accepted as given: the uppercase hex is not lowercased in the list.
  const std::string upper = "sha256:" + std::string(64, 'A');
  const std::string lower = "sha256:" + std::string(64, 'e');
  // "zz/secret" appears twice and the later value (upper) wins. "./raw" names no file at all but
  // is listed anyway, and "b.txt" replaces the walked file of that name.
  write(dir / "extra.json",
        R"({"zz/secret": ")" + lower + R"(", "b.txt": ")" + upper + R"(", "./raw": ")" + lower +
            R"(", "zz/secret": ")" + upper + R"("})");
  TreeInput sign = tree_input(dir / "r");
  sign.extra_hashes_file = dir / "extra.json";

  ::testing::internal::CaptureStderr();
  auto out = hash_file_tree(sign);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value()) << out.error().message();

  const std::map<std::string, std::string> expected = {
      {"./raw", lower}, {"a.txt", hash_text("a")}, {"b.txt", upper},
      {"c/d.txt", hash_text("d")}, {"zz/secret", upper}};
  EXPECT_EQ(out->tree_hash, expected_tree_hash(expected));
  // 5 = 3 walked files + 3 extra entries − 1 for "b.txt", which appears in both.
  EXPECT_EQ(*record(*out).find("file_count"), json::Value(5));
  EXPECT_EQ(err, "");  // the caller reports the tree
  EXPECT_EQ(file_tree_summary(dir / "r", *out),
            "File-tree mode: walked " + (dir / "r") + ", hashed 5 files, tree_hash = " + out->tree_hash + "\n");
}

TEST(FileTree, DeepTreeIsWalkedWithoutRecursionLimits) {
  ScratchDir dir;
  std::string rel;
  std::string path = dir / "r";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // 256 nested "d" directories, so the relative path is 256 × "d/" + "f" = 513 bytes.
  for (int i = 0; i < 256; ++i) {
    rel += "d/";
    path += "/d";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << i;
  }
  rel += "f";
  std::ofstream(path + "/f") << "deep";
  auto out = hash_file_tree(tree_input(dir / "r"));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->tree_hash, expected_tree_hash({{rel, hash_text("deep")}}));
}

// Makes `depth` nested directories with 250-byte names below `base` and one
// file at the bottom, working from descriptors: the full paths are longer than
// the system's path limit. Returns the file's relative path.
std::string make_long_path_tree(const std::string& base, int depth) {
  const std::string name(250, 'n');
  std::string relative;
  // Each step works relative to the previous directory's descriptor, so no single path passed to
  // the system ever grows past the limit.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    // The next directory is opened before the current descriptor is closed, so only one descriptor
    // stays open at a time.
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    relative += name + "/";
  }
  const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(::write(file, "long", 4), 4);
  ::close(file);
  ::close(fd);
  return relative + "f";
}

// Removes what make_long_path_tree() made, for the same reason from descriptors.
void remove_long_path_tree(const std::string& base, int depth) {
  const std::string name(250, 'n');
  // A stack of descriptors, one per level. Opening stops early if a level fails to open.
  std::vector<int> fds{::open(base.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < depth && fds.back() >= 0; ++i) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  ::unlinkat(fds.back(), "f", 0);
  // Closes the deepest descriptor, then removes that directory through its parent's descriptor,
  // moving upward until only the base remains.
  while (fds.size() > 1) {
    ::close(fds.back());
    fds.pop_back();
    ::unlinkat(fds.back(), name.c_str(), AT_REMOVEDIR);
  }
  ::close(fds.back());
}

TEST(FileTree, PathsLongerThanThePathLimitAreWalked) {
  constexpr int kDepth = 24;  // about 6,000 bytes of path
  ScratchDir dir;
  fs::create_directory(dir / "r");
  // 24 levels × 251 bytes ("n" × 250 + "/") + "f" = 6025 bytes of relative path.
  const std::string relative = make_long_path_tree(dir / "r", kDepth);
  ASSERT_GT(relative.size(), static_cast<std::size_t>(PATH_MAX));
  auto out = hash_file_tree(tree_input(dir / "r"));
  // The tree is removed before the assertions, so it is gone even when they fail; ScratchDir's
  // path-based removal would meet the same overlong paths.
  remove_long_path_tree(dir / "r", kDepth);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->tree_hash, expected_tree_hash({{relative, hash_text("long")}}));
}

TEST(FileTree, ManyFilesHashIdenticallyToOneAtATime) {
  ScratchDir dir;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    // Sizes follow i × 997 mod 200000: i = 0 gives an empty file, and i = 201 gives 200397 mod
    // 200000 = 397 bytes. Files are spread over 7 directories to mix work between the hashers.
    const std::string content(static_cast<std::size_t>(i * 997 % 200000), static_cast<char>('a' + i % 26));
    write(fs::path(dir / "r") / rel, content);
    expected[rel] = hash_text(content);
  }
  auto out = hash_file_tree(tree_input(dir / "r"));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->tree_hash, expected_tree_hash(expected));
}

// When the system refuses helper threads, the calling thread hashes every
// file itself, to the same extras.
TEST(FileTree, FewerOrNoHelperThreadsGiveTheSameExtras) {
  ScratchDir dir;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string rel = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    const std::string content(static_cast<std::size_t>(i * 4099 % 300000), static_cast<char>('a' + i % 26));
    write(fs::path(dir / "r") / rel, content);
    expected[rel] = hash_text(content);
  }
  auto unlimited = hash_file_tree(tree_input(dir / "r"));
  ASSERT_TRUE(unlimited.has_value()) << unlimited.error().message();
  EXPECT_EQ(unlimited->tree_hash, expected_tree_hash(expected));
  // Allows 0 helper threads, then 1. Both runs must match the unlimited run in hash and in the
  // whole record.
  for (const std::size_t allowed : {0u, 1u}) {
    SCOPED_TRACE(allowed);
    ThreadStartLimitForTesting limit(allowed);
    auto out = hash_file_tree(tree_input(dir / "r"));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->tree_hash, unlimited->tree_hash);
    EXPECT_EQ(record(*out), record(*unlimited));
  }
}

// Two different names can read as one text once their invalid UTF-8 bytes are
// replaced; signing such a tree would cover only one of them.
TEST(FileTree, DifferentPathsThatReadAsOneNameAreRefusedNamingBoth) {
  // The UTF-8 bytes of U+FFFD, the text that every invalid byte is listed as.
  const std::string kR = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> include;
    std::string message;  // empty: accepted
  };
  // The two names appear in the message in byte order of their raw names: \xfe before \xff, and
  // the real U+FFFD (starting 0xef) before \xff. In "directories", d\xC3/y has no twin and causes
  // no conflict. In the last case, one file is reached through both s and ./s, which is accepted
  // and counted once, giving a count of 2.
  const std::vector<Case> cases = {
      {"two invalid bytes", {"bad\xFF.txt", "bad\xFE.txt"}, {},
       "walk_file_tree: bad\\xfe.txt and bad\\xff.txt are both listed as bad" + kR +
           ".txt; the tree hash cannot tell them apart"},
      {"invalid byte and a real U+FFFD", {"bad\xFF.txt", "bad" + kR + ".txt"}, {},
       "walk_file_tree: bad" + kR + ".txt and bad\\xff.txt are both listed as bad" + kR +
           ".txt; the tree hash cannot tell them apart"},
      {"directories", {"d\xC3/x", "d\xE2\x82/x", "d\xC3/y"}, {},
       "walk_file_tree: d\\xc3/x and d\\xe2\\x82/x are both listed as d" + kR +
           "/x; the tree hash cannot tell them apart"},
      {"one such name reached twice", {"s/bad\xFF.txt", "s/ok"}, {"s", "./s"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const std::string& f : c.files) write(fs::path(dir / "r") / f, "same content");
    TreeInput sign = tree_input(dir / "r");
    sign.include = c.include;
    auto out = hash_file_tree(sign);
    if (c.message.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      // Every listed name is distinct here, so the count equals the number of files written.
      EXPECT_EQ(*record(*out).find("file_count"), json::Value(c.files.size()));
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), c.message);
    }
  }
}

// The tree hash gives each file one "name:hash" line; a line break in a name
// could make two different trees hash alike.
TEST(FileTree, LineBreaksInNamesAreRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string extra_name;  // an entry of the extra-hashes file, when not empty
    std::string message;     // "{dir}" stands for the root; empty: accepted
  };
  // A walk failure names the full path under the root; an extra entry names only its key.
  // "skip\n/f" lies in an exempt directory and "f\n.gz" has an exempt extension, so neither is
  // checked, and only "ok" is counted.
  const std::vector<Case> cases = {
      {"line feed in a file name", {"ok", "a\nb"}, "", "walk_file_tree: {dir}/a\\u000ab: a name with a line feed or carriage return cannot be listed in the tree hash"},
      {"carriage return in a file name", {"c\r"}, "", "walk_file_tree: {dir}/c\\u000d: a name with a line feed or carriage return cannot be listed in the tree hash"},
      {"line feed in a directory name", {"x\ny/f"}, "", "walk_file_tree: {dir}/x\\u000ay/f: a name with a line feed or carriage return cannot be listed in the tree hash"},
      {"in an exempt directory or with an exempt extension", {"skip\n/f", "f\n.gz", "ok"}, "", ""},
      {"in an extra entry", {"ok"}, "vault/\nkey", "extra hash for vault/\\u000akey: a name with a line feed or carriage return cannot be listed in the tree hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string root = dir / "r";
    for (const std::string& f : c.files) write(fs::path(root) / f, "content");
    TreeInput sign = tree_input(root);
    sign.exempt_dirs = {"skip\n"};
    sign.exempt_extensions = {"gz"};
    if (!c.extra_name.empty()) {
      // The JSON needs the line break written as an escape, since a raw line feed is not allowed
      // inside a JSON string.
      write(dir / "x.json", "{\"" + json_escape(c.extra_name) + "\": \"sha256:" + std::string(64, 'a') + "\"}");
      sign.extra_hashes_file = dir / "x.json";
    }
    auto out = hash_file_tree(sign);
    if (c.message.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*record(*out).find("file_count"), json::Value(1));
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), fill(c.message, root));
    }
  }
}

// A name from the tree reaches the terminal with its control characters
// escaped, so it cannot drive the terminal.
TEST(FileTree, UnreadableFileIsNamedEscaped) {
  ScratchDir dir;
  const std::string name = "\x1b[31ma";
  write(dir / ("r/" + name), "a");
  // With no helper thread, no file is opened before the walk ends, so removing the file in the
  // hook makes its read fail with error 2.
  ThreadStartLimitForTesting no_threads(0);
  AfterWalkHookForTesting remove([&] { fs::remove(dir / ("r/" + name)); });
  auto out = hash_file_tree(tree_input(dir / "r"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "walk_file_tree: read \\u001b[31ma: No such file or directory (os error 2)");
}

// A file is opened when it is hashed, after its directory was listed; what
// has taken its place by then must not be hashed in its name. With no helper
// thread and a few files, nothing is opened before the walk has ended.
TEST(FileTree, FileReplacedAfterTheListingIsRefused) {
  const std::string replaced = "walk_file_tree: read m/a.txt: no longer a regular file (replaced during the walk)";
  struct Case {
    std::string name;
    std::function<void(const std::string& file, const std::string& dir)> swap;
    std::string message;  // empty: accepted, with the new content's hash
  };
  // The secret file sits outside the tree. Each case replaces m/a.txt after its directory was
  // listed. A replacement by a link, a directory or a FIFO is refused; a plain new regular file is
  // hashed with its new content.
  const std::vector<Case> cases = {
      {"symbolic link to a file outside the tree",
       [](const std::string& f, const std::string& dir) {
         fs::remove(f);
         fs::create_symlink(dir + "/secret", f);
       },
       replaced},
      {"symbolic link to a directory", [](const std::string& f, const std::string& dir) {
         fs::remove(f);
         fs::create_directory_symlink(dir, f);
       }, replaced},
      {"directory", [](const std::string& f, const std::string&) {
         fs::remove(f);
         fs::create_directory(f);
       }, replaced},
      {"FIFO", [](const std::string& f, const std::string&) {
         fs::remove(f);
         ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
       }, replaced},
      {"removed", [](const std::string& f, const std::string&) { fs::remove(f); },
       "walk_file_tree: read m/a.txt: No such file or directory (os error 2)"},
      {"another regular file", [](const std::string& f, const std::string&) {
         fs::remove(f);
         write(f, "new");
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write(dir / "secret", "outside the tree");
    write(dir / "r/m/a.txt", "old");
    write(dir / "r/z.txt", "z");
    ThreadStartLimitForTesting no_threads(0);
    AfterWalkHookForTesting swap([&] { c.swap(dir / "r/m/a.txt", dir.path()); });
    auto out = hash_file_tree(tree_input(dir / "r"));
    if (c.message.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(out->tree_hash, expected_tree_hash({{"m/a.txt", hash_text("new")}, {"z.txt", hash_text("z")}}));
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), c.message);
    }
  }
}

TEST(FileTree, LaterStartKeepsKeyAndTakesItsPath) {
  ScratchDir dir;
  write(dir / "r/src/main.c", "m");
  const std::string root = dir / "r";
  WalkMap walk_map;
  // Two starts that reach the same file keep one key, and the later start's full path replaces the
  // earlier one.
  ASSERT_TRUE(walk_file_tree(root + "/src", root, {}, walk_map).has_value());
  ASSERT_TRUE(walk_file_tree(root + "/./src", root, {}, walk_map).has_value());
  EXPECT_EQ(walk_map, (WalkMap{{"src/main.c", root + "/./src/main.c"}}));
}

std::size_t open_descriptor_count() {
  std::size_t n = 0;
  // The iterator holds its own descriptor on /proc/self/fd while counting, but it does so on both
  // calls, so the two counts can be compared.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(TreeFixture, WalkLeavesNoDescriptorOpen) {
  const std::size_t before = open_descriptor_count();
  ASSERT_TRUE(hash_file_tree(tree_input(root_)).has_value());
  TreeInput failing = tree_input(root_);
  // other_ is an absolute path outside the root, so this walk fails after src has been walked.
  // "a.txt" is not a directory. Both failure paths must close their descriptors as well.
  failing.include = {"src", other_};  // fails after walking src
  ASSERT_FALSE(hash_file_tree(failing).has_value());
  failing.include = {"a.txt"};
  ASSERT_FALSE(hash_file_tree(failing).has_value());
  EXPECT_EQ(open_descriptor_count(), before);
}

struct ErrorCase {
  std::string name;
  std::function<void(TreeInput&, const std::string& dir)> setup;
  std::string message;                // with "{dir}" standing for the scratch directory
  // An empty prefix accepts any cause, as long as one is present.
  std::optional<std::string> cause;   // prefix of the cause; nullopt: no cause
};

TEST(FileTree, FailuresReportTheirMessageAndCause) {
  // 63 zeros plus 'g' gives the right length but a character that is not hex.
  const std::string bad_hex = "sha256:" + std::string(63, '0') + "g";
  const std::string parse_msg =
      "parse extra hashes JSON at {dir}/x.json (expected object of path → sha256:hex)";
  auto extra = [](std::string content) {
    return [content](TreeInput& s, const std::string& dir) {
      write(dir + "/x.json", content);
      s.extra_hashes_file = dir + "/x.json";
    };
  };
  // Together the cases pin the order of the checks: the extra file is read and parsed before the
  // root is checked, while its values are checked only after the root and the walk. "first bad
  // extra by name" fails on "a" even though "b" comes first in the file, because the entries are
  // held sorted by name.
  const std::vector<ErrorCase> cases = {
      {"missing root", [](TreeInput& s, const std::string& dir) { s.root = dir + "/nope"; },
       "walk_file_tree: {dir}/nope is not a directory", std::nullopt},
      {"root is a file", [](TreeInput& s, const std::string& dir) { s.root = dir + "/r/a.txt"; },
       "walk_file_tree: {dir}/r/a.txt is not a directory", std::nullopt},
      {"include names a file", [](TreeInput& s, const std::string&) { s.include = {"a.txt"}; },
       "walk_file_tree: read_dir {dir}/r/a.txt: Not a directory (os error 20)", std::nullopt},
      {"absolute include outside root",
       [](TreeInput& s, const std::string& dir) { s.include = {dir + "/o"}; },
       "walk_file_tree: {dir}/o/o.txt not under root {dir}/r", std::nullopt},
      {"extra file missing",
       [](TreeInput& s, const std::string& dir) { s.extra_hashes_file = dir + "/none.json"; },
       "read extra hashes file at {dir}/none.json", "No such file or directory (os error 2)"},
      {"extra file not UTF-8", extra("{\"a\": \"\xFF\"}"), "read extra hashes file at {dir}/x.json", ""},
      {"extra file an array", extra("[]"), parse_msg, "invalid type"},
      {"extra value not a string", extra(R"({"a": 1})"), parse_msg, "invalid type"},
      {"extra text after object", extra("{} {}"), parse_msg, "trailing characters"},
      {"extra value with a g", extra(R"({"n": ")" + bad_hex + R"("})"),
       "extra hash for n must be sha256:<64 hex chars>, got " + bad_hex, std::nullopt},
      {"extra value too short", extra(R"({"n": "sha256:)" + std::string(63, 'a') + R"("})"),
       "extra hash for n must be sha256:<64 hex chars>, got sha256:" + std::string(63, 'a'),
       std::nullopt},
      {"extra prefix in capitals", extra(R"({"n": "SHA256:)" + std::string(64, 'a') + R"("})"),
       "extra hash for n must be sha256:<64 hex chars>, got SHA256:" + std::string(64, 'a'),
       std::nullopt},
      {"extra name and value with controls", extra(R"({"\u001b[2Jn": "\u001b[31m"})"),
       "extra hash for \\u001b[2Jn must be sha256:<64 hex chars>, got \\u001b[31m", std::nullopt},
      {"first bad extra by name", extra(R"({"b": "x", "a": "y"})"),
       "extra hash for a must be sha256:<64 hex chars>, got y", std::nullopt},
      {"unparseable extras before missing root",
       [](TreeInput& s, const std::string& dir) {
         write(dir + "/x.json", "nope");
         s.extra_hashes_file = dir + "/x.json";
         s.root = dir + "/nope";
       },
       parse_msg, ""},
      {"bad extra value after missing root",
       [](TreeInput& s, const std::string& dir) {
         write(dir + "/x.json", R"({"a": "y"})");
         s.extra_hashes_file = dir + "/x.json";
         s.root = dir + "/nope";
       },
       "walk_file_tree: {dir}/nope is not a directory", std::nullopt},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write(dir / "r/a.txt", "a");
    write(dir / "o/o.txt", "o");
    TreeInput sign = tree_input(dir / "r");
    c.setup(sign, dir.path());
    auto out = hash_file_tree(sign);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), fill(c.message, dir.path()));
    if (c.cause) {
      ASSERT_NE(out.error().cause(), nullptr);
      EXPECT_TRUE(out.error().cause()->message().starts_with(*c.cause)) << out.error().cause()->message();
    } else {
      EXPECT_EQ(out.error().cause(), nullptr);
    }
  }
}

// Runs `body` in a child process as the unprivileged user 65534 (root reads
// everything, so permission failures only show without privileges). Returns
// what `body` returned, or nullopt with `skip` set when privileges cannot be
// dropped.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body, std::string& skip) {
  int fds[2];
  if (::pipe(fds) != 0) {
    skip = "pipe failed";
    return std::nullopt;
  }
  // Flushes every stdio buffer before the fork, so buffered output is not written twice, once by
  // each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    skip = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    // setgroups and setgid must run before setuid, since once the user is no longer privileged it
    // can no longer change its groups.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      // A leading 0x01 byte marks a reason to skip, which the parent tells apart from what `body`
      // returned.
      report = "\x01" "cannot drop privileges to uid 65534";
    } else if (::geteuid() == 0) {
      report = "\x01" "still privileged";
    } else {
      report = body();
    }
    // Loops over partial writes. The child then exits with _exit, which skips the test framework's
    // exit handlers in the forked copy.
    for (std::size_t off = 0; off < report.size();) {
      const ssize_t n = ::write(fds[1], report.data() + off, report.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent closes its write end first, so the read loop sees end of file once the child has
  // exited.
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a reply starting with the 0x01 marker becomes a skip; any other reply, even an empty one,
  // is returned as the outcome.
  if (!got.empty() && got[0] == '\x01') {
    skip = got.substr(1);
    return std::nullopt;
  }
  return got;
}

// "f00" .. "f39"
std::string fmt_name(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); }

// Flattens a result into one line, with the cause after " | ", so it can travel back through the
// pipe from the child.
std::string outcome_text(const Result<HashedTree>& out) {
  if (out) return "ok " + out->tree_hash;
  std::string text = out.error().message();
  if (out.error().cause() != nullptr) text += " | " + out.error().cause()->message();
  return text;
}

TEST(FileTree, PermissionFailuresAreReportedDeterministically) {
  struct Case {
    std::string name;
    std::function<void(const std::string& root, TreeInput&)> setup;
    std::string message;  // "{dir}" stands for the root
  };
  auto chmod = [](const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); };
  // Names are two digits wide, so byte order matches number order. In "first unreadable file in
  // path order", f12 < f31 < f39 < sub/f02 ('f' 0x66 < 's' 0x73), so f12 is reported whichever
  // thread fails first. A directory with mode 0444 can be listed but its entries cannot be looked
  // up, which gives the "metadata" failure.
  const std::vector<Case> cases = {
      {"unreadable file", [&](const std::string& r, TreeInput&) { chmod(r + "/f07", 0); },
       "walk_file_tree: read f07: Permission denied (os error 13)"},
      {"first unreadable file in path order",
       [&](const std::string& r, TreeInput&) {
         for (const char* f : {"f31", "sub/f02", "f12", "f39"}) chmod(r + "/" + f, 0);
       },
       "walk_file_tree: read f12: Permission denied (os error 13)"},
      {"unlistable directory", [&](const std::string& r, TreeInput&) { chmod(r + "/sub", 0); },
       "walk_file_tree: read_dir {dir}/sub: Permission denied (os error 13)"},
      {"listable but unsearchable directory",
       [&](const std::string& r, TreeInput&) { chmod(r + "/sub", 0444); },
       "walk_file_tree: metadata {dir}/sub/f02: Permission denied (os error 13)"},
      {"walk failure before read failure",
       [&](const std::string& r, TreeInput&) {
         chmod(r + "/f01", 0);
         chmod(r + "/sub", 0);
       },
       "walk_file_tree: read_dir {dir}/sub: Permission denied (os error 13)"},
      {"read failure before bad extra hash",
       [&](const std::string& r, TreeInput& s) {
         chmod(r + "/f20", 0);
         write(r + "/../x.json", R"({"a": "bad"})");
         s.extra_hashes_file = r + "/../x.json";
       },
       "walk_file_tree: read f20: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string root = dir / "r";
    // Forty top-level files plus sub/f02 give the hashers enough work for failures to arrive in
    // varying order.
    for (int i = 0; i < 40; ++i) write(fs::path(root) / fmt_name(i), "content " + std::to_string(i));
    write(root + "/sub/f02", "nested");
    TreeInput sign = tree_input(root);
    c.setup(root, sign);
    std::string skip;
    auto got = run_unprivileged([&] { return outcome_text(hash_file_tree(sign)); }, skip);
    // Running as root, or being unable to drop privileges, skips the test instead of failing it.
    if (!got) GTEST_SKIP() << "permission cases need an unprivileged user: " << skip;
    EXPECT_EQ(*got, fill(c.message, root));
  }
}

// A directory name from the tree is shown with its controls escaped in every
// message of the walk, so that a name such as ESC "[31m" cannot drive the
// terminal: an escape sequence, a C1 CSI and a right-to-left override.
TEST(FileTree, ControlsInDirectoryNamesAreEscapedInEveryWalkMessage) {
  struct Name {
    std::string raw;
    std::string shown;
  };
  // Each raw directory name pairs with the escaped form every message must show: an escape
  // sequence, a C1 control and a right-to-left override.
  const Name names[] = {
      {"evil\x1b[31mRED", "evil\\u001b[31mRED"},
      {"evil\xC2\x9B" "31mRED", "evil\\u009b31mRED"},
      {"evil\xE2\x80\xAE" "DER", "evil\\u202eDER"},
  };
  auto chmod = [](const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); };
  for (const Name& n : names) {
    SCOPED_TRACE(n.shown);
    ScratchDir dir;
    const std::string root = dir / "t";
    write(root + "/" + n.raw + "/f", "f");
    const std::string shown_root = root + "/" + n.shown;

    // The bad name sits inside the root path itself, so even the "is not a directory" message must
    // escape it.
    auto out = hash_file_tree(tree_input(root + "/" + n.raw + "/nope"));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "walk_file_tree: " + shown_root + "/nope is not a directory");

    TreeInput include = tree_input(root);
    // An include that names a file fails with read_dir, and the shown path is escaped there too.
    include.include = {n.raw + "/f"};
    out = hash_file_tree(include);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "walk_file_tree: read_dir " + shown_root + "/f: Not a directory (os error 20)");

    const struct {
      mode_t mode;
      std::string message;
    } denied[] = {
        {0, "walk_file_tree: read_dir " + shown_root + ": Permission denied (os error 13)"},
        {0444, "walk_file_tree: metadata " + shown_root + "/f: Permission denied (os error 13)"},
    };
    for (const auto& d : denied) {
      // Each mode is set only around the unprivileged run and reset to 0755 afterwards, so the
      // next mode starts from a readable directory.
      chmod(root + "/" + n.raw, d.mode);
      std::string skip;
      auto got = run_unprivileged([&] { return outcome_text(hash_file_tree(tree_input(root))); }, skip);
      chmod(root + "/" + n.raw, 0755);
      if (!got) GTEST_SKIP() << "permission cases need an unprivileged user: " << skip;
      EXPECT_EQ(*got, d.message);
    }
  }
}

}  // namespace
}  // namespace novat
