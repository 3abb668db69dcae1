/*
 * Checks hash texts against the SHA-256 digests of the empty message and "abc", and checks the
 * rules of is_hash_text. It also checks that NameHashListDigest matches hashing all the
 * concatenated lines at once, including a name longer than a block, lists spanning many blocks,
 * and reuse after finish.
 */
#include "core/crypto/hash_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace novat {
namespace {

// FIPS 180-4 example vectors (the empty message and "abc").
constexpr std::string_view kEmpty = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbc = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(HashText, IsThePrefixAndLowerCaseHexOfThePublishedDigest) {
  EXPECT_EQ(sha256_text_of(""), kEmpty);
  EXPECT_EQ(sha256_text_of("abc"), kAbc);
  EXPECT_EQ(sha256_text(sha256(std::string_view("abc"))), kAbc);
}

TEST(HashText, OnlyThePrefixAndSixtyFourHexDigitsOfEitherCaseAreAHashText) {
  // Mixing 'a' and 'F' shows that both cases are accepted. Each invalid text breaks one rule: a
  // missing first character, an extra digit, a non-hex digit, an upper-case prefix, or no text at
  // all.
  const std::string valid = "sha256:" + std::string(32, 'a') + std::string(32, 'F');
  EXPECT_TRUE(is_hash_text(valid));
  for (const std::string& invalid : {valid.substr(1), valid + "0", "sha256:" + std::string(64, 'g'),
                                     "SHA256:" + std::string(64, 'a'), std::string()}) {
    EXPECT_FALSE(is_hash_text(invalid)) << invalid;
  }
}

// Names run dir/file-0.o, dir/file-1.o and so on, all with the same hash text; many_lines below
// builds the matching expected bytes.
std::vector<std::pair<std::string, std::string>> many_entries(int n, const std::string& hash) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < n; ++i) out.emplace_back("dir/file-" + std::to_string(i) + ".o", hash);
  return out;
}

std::string many_lines(int n, const std::string& hash) {
  std::string out;
  for (const auto& [name, h] : many_entries(n, hash)) out += name + ":" + h + "\n";
  return out;
}

// The 70000-character name exceeds the 65536-byte block, so it takes the direct path after the "x"
// line is flushed. The 3000 entries of about 85 to 88 bytes each, roughly 260 KB in all, cross
// several block boundaries.
TEST(NameHashListDigest, HashesOneTerminatedLinePerEntryInTheOrderGiven) {
  const std::string a = std::string(kEmpty);
  const std::string b = std::string(kAbc);
  NameHashListDigest empty;
  // With nothing added, finish gives the hash text of zero bytes, the empty-message vector.
  EXPECT_EQ(empty.finish(), kEmpty);

  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string lines;
  } cases[] = {
      {"one entry", {{"a.txt", a}}, "a.txt:" + a + "\n"},
      {"two entries", {{"a", a}, {"b", b}}, "a:" + a + "\nb:" + b + "\n"},
      {"the caller's order", {{"b", b}, {"a", a}}, "b:" + b + "\na:" + a + "\n"},
      {"an empty name", {{"", a}}, ":" + a + "\n"},
      {"a name longer than a block", {{"x", a}, {std::string(70000, 'n'), b}, {"y", a}},
       "x:" + a + "\n" + std::string(70000, 'n') + ":" + b + "\ny:" + a + "\n"},
      {"lines across many blocks", many_entries(3000, a), many_lines(3000, a)},
  };
  for (const auto& c : cases) {
    NameHashListDigest digest;
    for (const auto& [name, hash] : c.entries) digest.add(name, hash);
    EXPECT_EQ(digest.finish(), sha256_text_of(c.lines)) << c.name;
  }
}

TEST(NameHashListDigest, StartsOverAfterFinish) {
  NameHashListDigest digest;
  // Hash texts are not checked by add, so "x" is accepted. Because finish starts over, a second
  // finish gives the empty digest, and repeating the same add reproduces the first result.
  digest.add("a", "x");
  const std::string first = digest.finish();
  EXPECT_EQ(digest.finish(), kEmpty);
  digest.add("a", "x");
  EXPECT_EQ(digest.finish(), first);
}

}  // namespace
}  // namespace novat
