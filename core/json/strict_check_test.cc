#include "core/json/strict_check.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "tests/support/scratch_files.h"

namespace novat::json {
namespace {

namespace fs = std::filesystem;

std::string outcome(const Status& st) { return st ? "ok" : st.error().message(); }

// The files of JSONTestSuite whose outcome RFC 8259 leaves open and which are
// nevertheless JSON by its grammar: escapes of lone surrogates and numbers
// of any size. The reader refuses some of them for what they mean; the
// syntax check accepts them all. Every other i_ file is not UTF-8 (or starts
// with a byte-order mark) and is refused.
const std::set<std::string> kSyntacticallyValid = {
    "i_number_double_huge_neg_exp.json",
    "i_number_huge_exp.json",
    "i_number_neg_int_huge_exp.json",
    "i_number_pos_double_huge_exp.json",
    "i_number_real_neg_overflow.json",
    "i_number_real_pos_overflow.json",
    "i_number_real_underflow.json",
    "i_number_too_big_neg_int.json",
    "i_number_too_big_pos_int.json",
    "i_number_very_big_negative_int.json",
    "i_object_key_lone_2nd_surrogate.json",
    "i_string_1st_surrogate_but_2nd_missing.json",
    "i_string_1st_valid_surrogate_2nd_invalid.json",
    "i_string_incomplete_surrogate_and_escape_valid.json",
    "i_string_incomplete_surrogate_pair.json",
    "i_string_incomplete_surrogates_escape_valid.json",
    "i_string_invalid_lonely_surrogate.json",
    "i_string_invalid_surrogate.json",
    "i_string_inverted_surrogates_U+1D11E.json",
    "i_string_lone_second_surrogate.json",
    "i_structure_500_nested_arrays.json",
};

// Every file of the suite: y_ files pass, n_ files fail with the very message
// (fault and position) the reader gives, so a skipped member is judged as a
// read one would be.
TEST(SyntaxCheck, AgreesWithJsonTestSuiteAndWithTheReadersMessages) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(NOVAT_TEST_DATA_DIR) / "json-parse" / "test_parsing")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string text = testing::read_file(entry.path());
    const Status syntax = check_syntax(text);
    ++seen;
    if (name.starts_with("y_")) {
      EXPECT_EQ(outcome(syntax), "ok");
    } else if (name.starts_with("n_")) {
      Result<Value> read = parse(text);
      ASSERT_FALSE(read);
      // The reader may stop earlier, at a lone surrogate it will not hold.
      const std::string& message = read.error().message();
      if (message.find("surrogate") == std::string::npos && message.find("hex escape") == std::string::npos) {
        EXPECT_EQ(outcome(syntax), message);
      } else {
        EXPECT_FALSE(syntax);
      }
    } else if (name == "i_structure_500_nested_arrays.json") {
      EXPECT_EQ(outcome(syntax), "recursion limit exceeded at line 1 column 129");
      EXPECT_EQ(outcome(check_syntax(text, 500)), "ok");
    } else {
      EXPECT_EQ(syntax.has_value(), kSyntacticallyValid.contains(name)) << outcome(syntax);
    }
  }
  EXPECT_EQ(seen, 318);
}

TEST(SyntaxCheck, SkipsOneValueFromAnOffsetWithinTheDepthItIsGiven) {
  const std::string text = R"({"a": [1, {"b": null}] , "c": 2})";
  Result<std::size_t> end = skip_syntax(text, 5, 2);
  ASSERT_TRUE(end);
  EXPECT_EQ(text.substr(*end), " , \"c\": 2}");
  end = skip_syntax(text, 5, 1);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "recursion limit exceeded at line 1 column 11");
  EXPECT_EQ(*skip_syntax("  \"\\ud800\" x", 0, 0), 10u);
  EXPECT_EQ(*skip_syntax("1e400]", 0, 0), 5u);
}

TEST(SyntaxCheck, NestingBeyondTheLimitGivesNoSyntaxVerdict) {
  EXPECT_FALSE(syntax_fault(std::string(200, '[')));
  EXPECT_FALSE(syntax_fault("[[]]", 2));
  std::optional<Error> fault = syntax_fault("[[nope]]", 3);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->message(), "expected ident at line 1 column 4");
  EXPECT_FALSE(syntax_fault("[[nope]]", 1));
}

TEST(SignedDocument, RefusesEveryDuplicateMemberNameNamingItsPath) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"a":999,"a":1})", "duplicate member a at line 1 column 10"},
      {R"({"extras":{"files":{"src/a.c":"h1","src/a.c":"h2"}}})",
       R"(duplicate member extras.files["src/a.c"] at line 1 column 36)"},
      {R"({"body":{"signed_envelope":{"on_behalf_of":"x","on_behalf_of":"y"}}})",
       "duplicate member body.signed_envelope.on_behalf_of at line 1 column 48"},
      {R"([{"ok":1},{"ok":1,"ok":2}])", "duplicate member [1].ok at line 1 column 19"},
      // Names are compared after their escapes are undone.
      {R"({"a":1,"\u0061":2})", "duplicate member a at line 1 column 8"},
      {"{\"\xF0\x9F\x98\x80\":1,\"\\ud83d\\ude00\":2}", "duplicate member [\"\xF0\x9F\x98\x80\"] at line 1 column 11"},
      {R"({"\ud800":1,"\ud800":2})", R"(duplicate member ["\ud800"] at line 1 column 13)"},
      // A name is shown escaped, whatever it holds.
      {R"({"a\u001b[2J\n":1,"a\u001b[2J\n":2})", R"(duplicate member ["a\u001b[2J\u000a"] at line 1 column 19)"},
      {"{\"x\":{\"\xE2\x80\xAEq\\\"\":1,\"\xE2\x80\xAEq\\\"\":2}}",
       R"(duplicate member x["\u202eq\""] at line 1 column 18)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(check_signed_document(c.text)), c.expected);
    EXPECT_EQ(outcome(check_syntax(c.text)), "ok");
  }
}

TEST(SignedDocument, AcceptsTheSameNameInDifferentObjectsAndDistinctLoneSurrogates) {
  for (const char* text : {R"({"a":{"a":1},"b":{"a":2}})", R"([{"a":1},{"a":1}])", R"({"\ud800":1,"\udc00":2})",
                           R"({"\ud800\udc00":1,"\ud800":2,"\udc00":3})", R"({"a":1,"A":2,"a ":3})"}) {
    EXPECT_EQ(outcome(check_signed_document(text)), "ok") << text;
  }
}

TEST(SignedDocument, RefusesIntegersOutsideTheSixtyFourBitRange) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"18446744073709551615", "ok"},
      {"-9223372036854775808", "ok"},
      {"-0", "ok"},
      {"18446744073709551616", "integer beyond the 64-bit range in the document at line 1 column 1"},
      {"-9223372036854775809", "integer beyond the 64-bit range in the document at line 1 column 1"},
      {"100000000000000000000000000000", "integer beyond the 64-bit range in the document at line 1 column 1"},
      {R"({"extras": {"n": 18446744073709551617}})", "integer beyond the 64-bit range in extras.n at line 1 column 18"},
      {"{\"list\":\n  [1, 99999999999999999999]}", "integer beyond the 64-bit range in list[1] at line 2 column 7"},
      // Numbers with a fraction or an exponent are binary64 by definition.
      {"18446744073709551616.0", "ok"},
      {"1e400", "ok"},
      {"[1.5, -2e-400]", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(check_signed_document(c.text)), c.expected);
  }
}

}  // namespace
}  // namespace novat::json
