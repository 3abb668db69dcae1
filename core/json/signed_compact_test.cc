#include "core/json/signed_compact.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json/strict_check.h"
#include "core/json/writer.h"
#include "tests/support/scratch_files.h"

namespace novat::json {
namespace {

namespace fs = std::filesystem;

struct Read {
  std::string fault;  // empty when read
  bool vouched = false;
  std::string text;
};

Read read_document(std::string_view bytes) {
  Reader r(bytes);
  Read out;
  Result<bool> vouched = read_signed_compact(r, out.text);
  Status st = vouched ? r.finish() : Status(fail(vouched.error()));
  if (!st) {
    out.fault = st.error().message();
    return out;
  }
  out.vouched = *vouched;
  return out;
}

// The general road's verdict: the signed-document check, then the value's
// sorted compact form.
void expect_general_road_agrees(std::string_view bytes, const Read& read) {
  const Result<Value> value = parse(bytes);
  if (!read.fault.empty()) {
    ASSERT_FALSE(value);
    EXPECT_EQ(read.fault, value.error().message());
    return;
  }
  ASSERT_TRUE(value);
  if (read.vouched) {
    EXPECT_TRUE(check_signed_document(bytes)) << "vouched for a document the check refuses";
    EXPECT_EQ(read.text, sorted_compact_json(*value));
  }
}

// Every file of JSONTestSuite: a value is vouched for only when the
// signed-document check passes it, its text is then the value's sorted
// compact form, and faults are the reader's.
TEST(SignedCompact, AgreesWithTheGeneralRoadOnJsonTestSuite) {
  int vouched = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(NOVAT_TEST_DATA_DIR) / "json-parse" / "test_parsing")) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = testing::read_file(entry.path());
    const Read read = read_document(text);
    expect_general_road_agrees(text, read);
    vouched += read.vouched ? 1 : 0;
  }
  EXPECT_GT(vouched, 80);
}

TEST(SignedCompact, VouchesOnlyForSortedMembersAndIntegersWithinRange) {
  const struct {
    const char* json;
    bool vouched;
    const char* text;  // when vouched
  } cases[] = {
      {R"({ "a" : [1, 2.5, "x\/y", null], "b": {"c": true} })", true, R"({"a":[1,2.5,"x/y",null],"b":{"c":true}})"},
      {R"({"\u0061": "\u00e9\u001B", "b": 1.0E2})", true, "{\"a\":\"\xC3\xA9\\u001b\",\"b\":100.0}"},
      {R"({"a": 1, "B": 2})", false, ""},       // out of order
      {R"({"a": 1, "a": 1})", false, ""},       // a name twice
      {R"({"a": 1, "\u0061": 2})", false, ""},  // the same name, escaped
      {R"([{"x": {"b": 0, "a": 0}}])", false, ""},
      {"18446744073709551615", true, "18446744073709551615"},
      {"-9223372036854775808", true, "-9223372036854775808"},
      {"18446744073709551616", false, ""},
      {"-9223372036854775809", false, ""},
      {"[1e17, -0]", true, "[1e+17,-0.0]"},
      // False alarms: a float of that size, or the same letters in a string,
      // send the value down the general road, which accepts it.
      {"1e18", false, ""},
      {R"("1e+18")", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Read read = read_document(c.json);
    ASSERT_EQ(read.fault, "");
    EXPECT_EQ(read.vouched, c.vouched);
    if (c.vouched) {
      EXPECT_EQ(read.text, c.text);
    }
    expect_general_road_agrees(c.json, read);
  }
}

TEST(SignedCompact, FaultsAreTheReadersAtTheirPositions) {
  for (const char* json : {R"({"a":1,})", R"({"a":1e400})", "[\"\\ud800\"]", "{\"a\":\"\x01\"}", "[1] x"}) {
    SCOPED_TRACE(json);
    const Read read = read_document(json);
    EXPECT_NE(read.fault, "");
    expect_general_road_agrees(json, read);
  }
}

}  // namespace
}  // namespace novat::json
