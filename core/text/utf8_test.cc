#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace novat::utf8 {
namespace {

std::string r(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kReplacement;
  return s;
}

// The first four rows are the Unicode Standard's Tables 3-8 to 3-11 (section
// 3.9, "U+FFFD Substitution of Maximal Subparts"), the fifth its worked
// example; every row agrees with Python's bytes.decode("utf-8", "replace").
TEST(Utf8, EachMaximalIllFormedSubpartShowsAsOneReplacement) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", r(8) + "A"},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", r(8) + "A"},
      {"other ill-formed", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", r(5) + "A" + r(2) + "B"},
      {"truncated", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r(4) + "A"},
      {"worked example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r(3) + "b" + r(1) + "c" + r(2) + "d"},
      {"cut three-byte sequence inside text", "x\xE2\x82y", "x" + r(1) + "y"},
      {"cut four-byte sequence at the end", "\xF0\x9F\x98", r(1)},
      {"lone lead byte at the end", "\xC3", r(1)},
      {"overlong two-byte NUL", "\xC0\x80", r(2)},
      {"overlong two-byte U+007F", "\xC1\xBF", r(2)},
      {"overlong three-byte U+07FF", "\xE0\x9F\xBF", r(3)},
      {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF", r(4)},
      {"just past U+10FFFF", "\xF4\x90\x80\x80", r(4)},
      {"lead byte past U+10FFFF", "\xF5\x80\x80\x80", r(4)},
      {"five-byte form", "\xF8\x88\x80\x80\x80", r(5)},
      {"bytes never used", "\xFE\xFF", r(2)},
      {"continuation after a whole character", "\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + r(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lossy(c.in), c.out);
    EXPECT_FALSE(is_valid(c.in));
  }
}

TEST(Utf8, WellFormedTextPassesUnchanged) {
  const std::string cases[] = {
      "",
      "out/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80 manifest.json",
      std::string("nul\0end", 7),
      "\xEF\xBF\xBD",  // a real U+FFFD
      "\xED\x9F\xBF\xEE\x80\x80",  // the characters on either side of the surrogates
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "a\xC3\xA9\xE2\x80\xA8\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
  };
  for (const std::string& c : cases) {
    EXPECT_TRUE(is_valid(c)) << c;
    EXPECT_EQ(lossy(c), c);
  }
}

// The code points at the edges of each encoding length, against their bytes.
TEST(Utf8, DecodesAndEncodesTheEdgesOfEachLength) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  const Case cases[] = {
      {0x0, std::string(1, '\0')}, {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},     {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},    {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
    std::string encoded;
    append(encoded, c.code_point);
    EXPECT_EQ(encoded, c.bytes);
    const Piece piece = piece_at(c.bytes + "z", 0);
    EXPECT_TRUE(piece.well_formed);
    EXPECT_EQ(piece.length, c.bytes.size());
    EXPECT_EQ(piece.code_point, c.code_point);
    EXPECT_EQ(sequence_length(c.bytes, 0), c.bytes.size());
  }
}

// A byte string is one well-formed sequence exactly when it is the encoding
// of some code point outside the surrogates: checked for every string of two
// bytes and every one of three with a three-byte lead.
TEST(Utf8, AcceptsExactlyTheEncodingsOfScalarValues) {
  auto is_encoding = [](const std::string& bytes) {
    const auto b0 = static_cast<std::uint8_t>(bytes[0]);
    char32_t cp = bytes.size() == 2 ? (b0 & 0x1Fu) : (b0 & 0x0Fu);
    for (std::size_t k = 1; k < bytes.size(); ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(bytes[k]) & 0x3Fu);
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    std::string again;
    append(again, cp);
    return again == bytes;
  };
  std::size_t checked = 0;
  for (std::uint32_t lead = 0xC0; lead <= 0xEF; ++lead) {
    const std::size_t length = lead < 0xE0 ? 2 : 3;
    const std::uint32_t tails = length == 2 ? 0x100 : 0x10000;
    for (std::uint32_t tail = 0; tail < tails; ++tail) {
      std::string bytes(1, static_cast<char>(lead));
      if (length == 3) bytes.push_back(static_cast<char>(tail >> 8));
      bytes.push_back(static_cast<char>(tail & 0xFF));
      const bool expected = is_encoding(bytes);
      if (is_valid(bytes) != expected) FAIL() << "bytes " << lead << " " << tail;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 0x20u * 0x100 + 0x10u * 0x10000);
}

TEST(Utf8, SurrogatesAreCharactersOnlyWhenAccepted) {
  const std::string lone_high = "\xED\xA0\x80";
  std::string encoded;
  append(encoded, 0xD800);
  EXPECT_EQ(encoded, lone_high);
  EXPECT_FALSE(piece_at(lone_high, 0).well_formed);
  EXPECT_EQ(piece_at(lone_high, 0).length, 1u);
  const Piece accepted = piece_at(lone_high, 0, Surrogates::kAccepted);
  EXPECT_TRUE(accepted.well_formed);
  EXPECT_EQ(accepted.length, 3u);
  EXPECT_EQ(accepted.code_point, 0xD800u);
  // Accepting surrogates lets nothing else through.
  EXPECT_FALSE(piece_at("\xE0\x80\x80", 0, Surrogates::kAccepted).well_formed);
  EXPECT_FALSE(piece_at("\xF4\x90\x80\x80", 0, Surrogates::kAccepted).well_formed);
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  };
  // "ab" then U+2026 (3 bytes) then "z": cuts at 3 and 4 fall inside the
  // character.
  const std::string s = "ab\xE2\x80\xA6z";
  const Case cases[] = {
      {"abc", 20, "abc"},  {"abcdef", 3, "abc"},     {"", 0, ""},
      {s, 2, "ab"},        {s, 3, "ab"},             {s, 4, "ab"},
      {s, 5, "ab\xE2\x80\xA6"}, {s, 6, s},
      {"x\xF0\x9F\x98\x80", 4, "x"},  // four-byte character at the cut
      {"x\xF0\x9F\x98\x80", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(prefix(c.text, c.max_bytes), c.prefix) << c.text << " " << c.max_bytes;
}

}  // namespace
}  // namespace novat::utf8
