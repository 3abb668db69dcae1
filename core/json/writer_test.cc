/*
 * Tests that each writer in writer.h turns parsed or hand-built values into exact bytes. The cases
 * cover string escaping and its size function, number text in the sorted compact form against
 * canonical_json, member ordering, pretty layout, and the streaming Writer in both styles. The
 * round-trip test reads every JSONTestSuite file the reader accepts and checks that both written
 * forms parse back to an equal value.
 */
#include "core/json/writer.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json/canonical.h"
#include "core/json/reader.h"
#include "tests/support/scratch_files.h"

namespace novat::json {
namespace {

namespace fs = std::filesystem;

// Wraps write_json_string so a case can compare the whole quoted result, quotation marks included.
std::string escaped(std::string_view s) {
  std::string out;
  write_json_string(out, s);
  return out;
}

TEST(WriteJsonString, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\t\"\x1f\xC3\xA9", R"("\t\"\u001f)" "\xC3\xA9\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"\x01\x0b\x0e\x1b", R"("\u0001\u000b\u000e\u001b")"},
      {"\\", R"("\\")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},  // U+2028, U+2029 raw
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    // Checking escaped text and json_string_size together keeps the size function in step with the
    // writer, so a caller that reserves exactly that many bytes never reallocates.
    EXPECT_EQ(escaped(c.in), c.out) << c.in;
    EXPECT_EQ(json_string_size(c.in), c.out.size()) << c.in;
  }
  // Every control character has exactly one form.
  for (int c = 0; c < 0x20; ++c) {
    const std::string out = escaped(std::string(1, static_cast<char>(c)));
    EXPECT_TRUE(out.size() == 4 || out.size() == 8) << c;
    // Twelve copies scale only the escaped body, so a tab gives 12*2+2 = 26 and U+0001 gives
    // 12*6+2 = 74.
    EXPECT_EQ(json_string_size(std::string(12, static_cast<char>(c))), 12 * (out.size() - 2) + 2) << c;
  }
}

// Numbers in both byte forms: sorted compact (shortest digits, ".0" kept,
// exponent outside -5..15) and canonical (ECMAScript).
TEST(NumberForms, FloatsAndIntegersInBothForms) {
  struct Case {
    const char* json;
    const char* compact;
    const char* canonical;
  } cases[] = {
      {"1.0", "1.0", "1"},
      {"1e2", "100.0", "100"},
      {"0.5", "0.5", "0.5"},
      {"0.00001", "0.00001", "0.00001"},
      {"0.000001", "1e-6", "0.000001"},
      {"1e-7", "1e-7", "1e-7"},
      {"1e15", "1000000000000000.0", "1000000000000000"},
      {"1e16", "1e+16", "10000000000000000"},
      {"1e21", "1e+21", "1e+21"},
      {"1e20", "1e+20", "100000000000000000000"},
      {"1.5e300", "1.5e+300", "1.5e+300"},
      {"-2.5", "-2.5", "-2.5"},
      {"-0.0", "-0.0", "0"},
      {"0.0", "0.0", "0"},
      {"123.45", "123.45", "123.45"},
      {"123456789012345.6", "123456789012345.6", "123456789012345.6"},
      {"5e-324", "5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {"0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {"9007199254740993", "9007199254740993", "9007199254740992"},
      {"18446744073709551615", "18446744073709551615", "18446744073709552000"},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854776000"},
      {"-7", "-7", "-7"},
      {"0", "0", "0"},
  };
  // Integers keep every digit in the compact form but pass through a double in the canonical form:
  // 9007199254740993 (2^53+1) becomes 9007199254740992, and -0.0 becomes 0.
  for (const Case& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(sorted_compact_json(*v), c.compact) << c.json;
    EXPECT_EQ(canonical_json(*v).value(), c.canonical) << c.json;
  }
}

TEST(SortedCompact, OrdersMembersByUtf8Bytes) {
  const Value v = *parse(R"({"b":1,"a":[true,null],"aa":{}})");
  EXPECT_EQ(sorted_compact_json(v), R"({"a":[true,null],"aa":{},"b":1})");
  EXPECT_EQ(canonical_json(v).value(), R"({"a":[true,null],"aa":{},"b":1})");

  // U+E000 sorts before U+1F600 by UTF-8 bytes, after it by UTF-16 units.
  Object o;
  o.insert_or_assign("\xF0\x9F\x98\x80", 2);
  o.insert_or_assign("\xEE\x80\x80", 1);
  // The UTF-8 lead byte 0xEE is below 0xF0, so U+E000 comes first here.
  EXPECT_EQ(sorted_compact_json(o), "{\"\xEE\x80\x80\":1,\"\xF0\x9F\x98\x80\":2}");
  // In UTF-16, U+1F600 starts with the surrogate 0xD83D, which is below 0xE000, so canonical_json
  // reverses the order.
  EXPECT_EQ(canonical_json(o).value(), "{\"\xF0\x9F\x98\x80\":2,\"\xEE\x80\x80\":1}");

  EXPECT_EQ(sorted_compact_json(Object{}), "{}");
  EXPECT_EQ(sorted_compact_json(Array{}), "[]");
  EXPECT_EQ(canonical_json(Object{}).value(), "{}");
  EXPECT_EQ(canonical_json(Array{}).value(), "[]");
}

TEST(Pretty, TwoSpacesPerLevelNoFinalNewline) {
  const Value v = *parse(R"({"z":{},"a":[1,[],{"k":"v"}],"m":null})");
  EXPECT_EQ(pretty_json(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"m\": null,\n"
            "  \"z\": {}\n"
            "}");
  // A scalar at the top level has no indentation and no line break.
  EXPECT_EQ(pretty_json(Value(1.0)), "1.0");
  EXPECT_EQ(pretty_json(Array{}), "[]");
}

// The streaming writer keeps the caller's member order and otherwise gives the
// bytes of the Value writers.
TEST(Writer, MatchesValueWritersAndKeepsCallerOrder) {
  const Value extras = *parse(R"({"b":[1,2.5,"x"],"a":{"c":true}})");
  for (auto style : {Writer::Style::kCompact, Writer::Style::kPretty}) {
    Writer w(style);
    w.begin_object();
    w.key("z").string("last-first");
    // The largest uint64 is written in plain decimal, and the parse of the text that follows must
    // accept it.
    w.key("n").u64(18446744073709551615u);
    w.key("i").i64(-3);
    // 1e16 is outside the fixed-notation range, so the compact text must read 1e+16.
    w.key("f").number(1e16);
    w.key("t").boolean(true);
    w.key("nil").null();
    w.key("e").begin_array().end_array();
    w.key("o").begin_object().end_object();
    w.key("arr").begin_array().u64(1).begin_object().key("q").string("r").end_object().end_array();
    w.key("extras").value(extras);
    w.end_object();
    const std::string text = std::move(w).take();
    const Value same = *parse(text);
    // In the expected text, members appear in the order they were written (z before n), while the
    // nested extras Value is sorted (a before b).
    if (style == Writer::Style::kCompact) {
      EXPECT_EQ(text,
                R"({"z":"last-first","n":18446744073709551615,"i":-3,"f":1e+16,"t":true,)"
                R"("nil":null,"e":[],"o":{},"arr":[1,{"q":"r"}],"extras":{"a":{"c":true},)"
                R"("b":[1,2.5,"x"]}})");
    } else {
      // The pretty check covers only the first 26 bytes, enough to show that "z" leads and to show
      // the two-space indent and the ": " separator.
      EXPECT_EQ(text.substr(0, 26), "{\n  \"z\": \"last-first\",\n  \"");
    }
    // The same content written as a sorted Value gives the same bytes once
    // the streaming writer is fed in sorted order.
    Writer sorted(style);
    sorted.begin_object();
    // The comparison below holds only if as_object() yields members in the same order that the
    // Value writers emit them.
    for (const Member& m : same.as_object()) sorted.key(m.name).value(m.value);
    sorted.end_object();
    EXPECT_EQ(sorted.str(), style == Writer::Style::kCompact ? sorted_compact_json(same)
                                                             : pretty_json(same));
  }
}

TEST(Writer, PrettyRecordNestsValuesAtTheirDepth) {
  Writer w(Writer::Style::kPretty);
  w.begin_object();
  w.key("a").string("x");
  // The object is built with "k" before "e", yet the expected text lists "e" first, because
  // value() sorts a whole Value.
  w.key("extras").value(Object{{"k", Array{1}}, {"e", Object{}}});
  // A nullptr argument is written as the literal null.
  w.key("none").value(nullptr);
  w.key("sig").begin_object().key("c").string("y").end_object();
  w.end_object();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"extras\": {\n"
            "    \"e\": {},\n"
            "    \"k\": [\n"
            "      1\n"
            "    ]\n"
            "  },\n"
            "  \"none\": null,\n"
            "  \"sig\": {\n"
            "    \"c\": \"y\"\n"
            "  }\n"
            "}");
}

// Every accepted JSONTestSuite document survives both written forms.
TEST(Writer, AcceptedSuiteDocumentsRoundTrip) {
  int count = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(NOVAT_TEST_DATA_DIR) / "json-parse" / "test_parsing")) {
    auto v = parse(testing::read_file(entry.path()));
    // Documents the reader rejects are skipped; only accepted ones are counted.
    if (!v) continue;
    ++count;
    const std::string compact = sorted_compact_json(*v);
    EXPECT_EQ(parse(compact).value(), *v) << entry.path();
    EXPECT_EQ(parse(pretty_json(*v)).value(), *v) << entry.path();
    // Reparsing the compact text and writing it again must give the same bytes, so the compact
    // form is a fixed point.
    EXPECT_EQ(sorted_compact_json(parse(compact).value()), compact);
    EXPECT_TRUE(canonical_json(*v)) << entry.path();
  }
  // The lower bound on the count stops the test from passing on an empty or misplaced data
  // directory, where the loop would check nothing.
  EXPECT_GE(count, 95);
}

}  // namespace
}  // namespace novat::json
