#include "core/json/reader.h"
#include "tests/support/scratch_files.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace novat::json {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(NOVAT_TEST_DATA_DIR) / "json-parse";

// Our decisions for the files where RFC 8259 leaves the outcome open: numbers
// too large for binary64 are refused, too small ones read as zero, integers
// too large for 64 bits read as the nearest binary64; text that is not valid
// UTF-8 (or escapes to a lone surrogate), a byte-order mark and nesting beyond
// 128 levels are refused.
const std::map<std::string, bool> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", false},
    {"i_number_neg_int_huge_exp.json", false},
    {"i_number_pos_double_huge_exp.json", false},
    {"i_number_real_neg_overflow.json", false},
    {"i_number_real_pos_overflow.json", false},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", false},
    {"i_string_1st_surrogate_but_2nd_missing.json", false},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", false},
    {"i_string_UTF8_surrogate_U+D800.json", false},
    {"i_string_incomplete_surrogate_and_escape_valid.json", false},
    {"i_string_incomplete_surrogate_pair.json", false},
    {"i_string_incomplete_surrogates_escape_valid.json", false},
    {"i_string_invalid_lonely_surrogate.json", false},
    {"i_string_invalid_surrogate.json", false},
    {"i_string_invalid_utf-8.json", false},
    {"i_string_inverted_surrogates_U+1D11E.json", false},
    {"i_string_iso_latin_1.json", false},
    {"i_string_lone_second_surrogate.json", false},
    {"i_string_lone_utf8_continuation_byte.json", false},
    {"i_string_not_in_unicode_range.json", false},
    {"i_string_overlong_sequence_2_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes_null.json", false},
    {"i_string_truncated-utf-8.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", false},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

TEST(JsonTestSuite, AcceptsEveryYRefusesEveryNAndDecidesEveryI) {
  int counts[3] = {0, 0, 0};
  for (const auto& entry : fs::directory_iterator(kSuite / "test_parsing")) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = testing::read_file(entry.path());
    const auto result = parse(bytes);
    if (name.starts_with("y_")) {
      ++counts[0];
      EXPECT_TRUE(result.has_value()) << name << ": " << result.error().message();
    } else if (name.starts_with("n_")) {
      ++counts[1];
      EXPECT_FALSE(result.has_value()) << name;
      if (!result) {
        EXPECT_NE(result.error().message().find(" at line "), std::string::npos);
      }
    } else if (name.starts_with("i_")) {
      ++counts[2];
      auto it = kImplementationDefined.find(name);
      ASSERT_NE(it, kImplementationDefined.end()) << "no decision for " << name;
      EXPECT_EQ(result.has_value(), it->second) << name;
    }
  }
  EXPECT_EQ(counts[0], 95);
  EXPECT_EQ(counts[1], 188);
  EXPECT_EQ(counts[2], 35);
}

TEST(JsonTestSuite, TransformCasesFollowTheDataModel) {
  auto read = [](const std::string& name) {
    auto v = parse(testing::read_file(kSuite / "test_transform" / name));
    return v ? std::optional<Value>(*v) : std::nullopt;
  };
  auto first = [&](const std::string& name) { return read(name)->as_array().at(0); };
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

  EXPECT_EQ(first("number_-9223372036854775808.json"), Value(kMin));
  EXPECT_EQ(first("number_-9223372036854775809.json"), Value(-9223372036854775808.0));
  EXPECT_EQ(first("number_1.0.json"), Value(1.0));
  EXPECT_EQ(first("number_1.000000000000000005.json"), Value(1.0));
  EXPECT_EQ(first("number_1000000000000000.json"), Value(std::uint64_t{1000000000000000}));
  EXPECT_EQ(first("number_10000000000000000999.json"),
            Value(std::uint64_t{10000000000000000999u}));
  EXPECT_EQ(first("number_1e-999.json"), Value(0.0));
  EXPECT_EQ(first("number_1e6.json"), Value(1e6));
  EXPECT_EQ(first("number_9223372036854775807.json"), Value(std::uint64_t{9223372036854775807}));
  EXPECT_EQ(first("number_9223372036854775808.json"), Value(std::uint64_t{9223372036854775808u}));

  EXPECT_EQ(read("object_key_nfc_nfd.json")->as_object().size(), 2u);  // no normalisation
  EXPECT_EQ(read("object_key_nfd_nfc.json")->as_object().size(), 2u);
  EXPECT_EQ(*read("object_same_key_different_values.json"), Value(Object{{"a", 2}}));
  EXPECT_EQ(*read("object_same_key_same_value.json"), Value(Object{{"a", 1}}));
  EXPECT_EQ(*read("object_same_key_unclear_values.json"), Value(Object{{"a", -0.0}}));

  for (const char* name :
       {"string_1_escaped_invalid_codepoint.json", "string_1_invalid_codepoint.json",
        "string_2_escaped_invalid_codepoints.json", "string_2_invalid_codepoints.json",
        "string_3_escaped_invalid_codepoints.json", "string_3_invalid_codepoints.json"}) {
    EXPECT_FALSE(read(name).has_value()) << name;
  }
  EXPECT_EQ(first("string_with_escaped_NULL.json"), Value(std::string("A\0B", 3)));
}

TEST(Reader, ClassifiesNumbers) {
  struct Case {
    const char* text;
    Value expected;
  } cases[] = {
      {"0", Value(0)},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-1", Value(-1)},
      {"-0", Value(-0.0)},
      {"-0.0", Value(-0.0)},
      {"1.5", Value(1.5)},
      {"1E2", Value(100.0)},
      {"1e-400", Value(0.0)},
      {"-1e-400", Value(-0.0)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
      {"9007199254740993", Value(std::uint64_t{9007199254740993})},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(Reader, ValidatesStringsAndDecodesEscapes) {
  EXPECT_EQ(*parse(R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")"),
            Value("\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\"));
  EXPECT_EQ(*parse("\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""), Value("\xEF\xBF\xBF\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(parse("\"\xF4\x90\x80\x80\""));  // above U+10FFFF
  EXPECT_FALSE(parse("\"\xC0\xAF\""));          // overlong
}

TEST(Reader, LaterDuplicateMemberWins) {
  EXPECT_EQ(*parse(R"({"b":1,"a":2,"b":3})"), Value(Object{{"a", 2}, {"b", 3}}));
}

TEST(Reader, FaultsCarryMessageAndPosition) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"[?]", "expected value at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 2"},
      {"[-1e400]", "number out of range at line 1 column 2"},
      {R"(["\x"])", "invalid escape at line 1 column 4"},
      {R"(["\u12G4"])", "invalid escape at line 1 column 7"},
      {R"(["\uD800"])", "unexpected end of hex escape at line 1 column 3"},
      {R"(["\uD800\u0041"])", "lone leading surrogate in hex escape at line 1 column 3"},
      {R"(["\uDC00"])", "invalid unicode code point at line 1 column 3"},
      {"[\n\"a\xFF\"]", "invalid unicode code point at line 2 column 3"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                     "column 4"},
      {"[\"abc", "EOF while parsing a string at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message(), c.message) << c.text;
  }
}

TEST(Reader, NestingOf128IsAcceptedAndDeeperIsRefusedWithoutRecursing) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string object_nest;
  for (int i = 0; i < 129; ++i) object_nest += R"({"a":)";
  EXPECT_EQ(parse(object_nest).error().message(), "recursion limit exceeded at line 1 column 641");
  EXPECT_FALSE(parse(std::string(100000, '[')));
}

}  // namespace
}  // namespace novat::json
