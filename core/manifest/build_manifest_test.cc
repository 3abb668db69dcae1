#include "core/manifest/build_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.h"

namespace novat {
namespace {

// A manifest with short stand-ins for the signatures, so the layout is easy
// to read in the expected texts below.
BuildManifest sample() {
  BuildManifest m;
  m.manifest_schema_version = "1.0";
  m.primitive = primitive_from_text("envoy");
  m.build_id = "b-42";
  m.target = "x86_64-unknown-linux-gnu";
  m.binary_hash = "sha256:00";
  m.binary_version = "1.2.3";
  m.generated_at = "2025-03-14T09:26:53.500+00:00";
  m.manifest_hash = "sha256:11";
  m.signature = {"ED==", "Ed25519", "PQ", "ML-DSA-65", "ci-key"};
  return m;
}

const std::string kSignatureBlock =
    "  \"signature\": {\n"
    "    \"classical\": \"ED==\",\n"
    "    \"classical_algorithm\": \"Ed25519\",\n"
    "    \"pqc\": \"PQ\",\n"
    "    \"pqc_algorithm\": \"ML-DSA-65\",\n"
    "    \"key_id\": \"ci-key\"\n"
    "  }\n"
    "}";

const std::string kMiddle =
    "  \"build_id\": \"b-42\",\n"
    "  \"target\": \"x86_64-unknown-linux-gnu\",\n"
    "  \"binary_hash\": \"sha256:00\",\n"
    "  \"binary_version\": \"1.2.3\",\n"
    "  \"generated_at\": \"2025-03-14T09:26:53.500+00:00\",\n"
    "  \"manifest_hash\": \"sha256:11\",\n";

TEST(PrimitiveFromText, OnlyExactNamesAreNamedComponents) {
  struct Case {
    const char* text;
    Primitive expected;
  };
  const Case cases[] = {
      {"warden", {Primitive::Named::kWarden}}, {"envoy", {Primitive::Named::kEnvoy}},
      {"optic", {Primitive::Named::kOptic}},   {"keeper", {Primitive::Named::kKeeper}},
      {"ledger", {Primitive::Named::kLedger}}, {"Warden", {std::string("Warden")}},
      {" warden", {std::string(" warden")}},   {"", {std::string("")}},
      {"other", {std::string("other")}},       {"gateway", {std::string("gateway")}},
  };
  for (const Case& c : cases) EXPECT_EQ(primitive_from_text(c.text), c.expected) << c.text;
}

TEST(FormatGeneratedAt, FractionHasZeroThreeSixOrNineDigits) {
  struct Case {
    UtcTime t;
    const char* expected;
  };
  const Case cases[] = {
      {{1741944413, 0}, "2025-03-14T09:26:53+00:00"},
      {{1741944413, 500'000'000}, "2025-03-14T09:26:53.500+00:00"},
      {{1741944413, 1'000'000}, "2025-03-14T09:26:53.001+00:00"},
      {{1741944413, 589'793'000}, "2025-03-14T09:26:53.589793+00:00"},
      {{1741944413, 1'000}, "2025-03-14T09:26:53.000001+00:00"},
      {{1741944413, 589'793'238}, "2025-03-14T09:26:53.589793238+00:00"},
      {{1741944413, 1}, "2025-03-14T09:26:53.000000001+00:00"},
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{951782400, 0}, "2000-02-29T00:00:00+00:00"},
      {{-1, 999'000'000}, "1969-12-31T23:59:59.999+00:00"},
      {{253402300799, 0}, "9999-12-31T23:59:59+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_generated_at(c.t), c.expected) << c.t.seconds;
}

TEST(FormatGeneratedAt, ClockReadingIsInUtcWithOffsetSuffix) {
  const std::string text = format_generated_at(utc_now());
  ASSERT_GE(text.size(), 25u);
  EXPECT_EQ(text.substr(text.size() - 6), "+00:00");
  EXPECT_EQ(text[10], 'T');
}

TEST(WriteSignedManifest, WithoutExtrasHasNoExtrasMemberAndNoFinalNewline) {
  const std::string expected =
      "{\n"
      "  \"manifest_schema_version\": \"1.0\",\n"
      "  \"primitive\": \"envoy\",\n" +
      kMiddle + kSignatureBlock;
  EXPECT_EQ(write_signed_manifest(sample()), expected);
}

TEST(WriteSignedManifest, OtherPrimitiveTakesTwoMoreLines) {
  BuildManifest m = sample();
  m.primitive = primitive_from_text("Warden");
  const std::string expected =
      "{\n"
      "  \"manifest_schema_version\": \"1.0\",\n"
      "  \"primitive\": {\n"
      "    \"other\": \"Warden\"\n"
      "  },\n" +
      kMiddle + kSignatureBlock;
  EXPECT_EQ(write_signed_manifest(m), expected);
}

TEST(WriteSignedManifest, ExtrasAreSortedAtEveryLevelAndNullIsWritten) {
  struct Case {
    const char* extras_json;
    std::string extras_lines;
  };
  const Case cases[] = {
      {"null", "  \"extras\": null,\n"},
      {"{}", "  \"extras\": {},\n"},
      {"[]", "  \"extras\": [],\n"},
      {"{\"b\":1,\"a\":\"x\"}",
       "  \"extras\": {\n"
       "    \"a\": \"x\",\n"
       "    \"b\": 1\n"
       "  },\n"},
      {"{\"z\":{\"y\":[1e2,18446744073709551615,-9223372036854775808,0.5,1e-7,\"\\u001b\\\"\"],\"x\":{}},"
       "\"a\":true}",
       "  \"extras\": {\n"
       "    \"a\": true,\n"
       "    \"z\": {\n"
       "      \"x\": {},\n"
       "      \"y\": [\n"
       "        100.0,\n"
       "        18446744073709551615,\n"
       "        -9223372036854775808,\n"
       "        0.5,\n"
       "        1e-7,\n"
       "        \"\\u001b\\\"\"\n"
       "      ]\n"
       "    }\n"
       "  },\n"},
  };
  for (const Case& c : cases) {
    BuildManifest m = sample();
    m.extras = json::parse(c.extras_json).value();
    const std::string expected =
        "{\n"
        "  \"manifest_schema_version\": \"1.0\",\n"
        "  \"primitive\": \"envoy\",\n" +
        kMiddle + c.extras_lines + kSignatureBlock;
    EXPECT_EQ(write_signed_manifest(m), expected) << c.extras_json;
  }
}

TEST(WriteSignedManifest, StringsAreEscapedOnlyWhereRequired) {
  BuildManifest m = sample();
  m.build_id = "q\"b\\s/\t\x01\xC3\xA9\xE2\x80\xA8";
  const std::string text = write_signed_manifest(m);
  EXPECT_NE(text.find("  \"build_id\": \"q\\\"b\\\\s/\\t\\u0001\xC3\xA9\xE2\x80\xA8\",\n"), std::string::npos)
      << text;
}

TEST(ReadBuildManifest, WrittenManifestReadsBackEqual) {
  for (const char* primitive : {"ledger", "gateway", ""}) {
    for (const char* extras : {"", "{\"b\":[1.5,{\"c\":null}],\"a\":\"x\"}", "7"}) {
      BuildManifest m = sample();
      m.primitive = primitive_from_text(primitive);
      if (*extras != '\0') m.extras = json::parse(extras).value();
      Result<BuildManifest> back = read_build_manifest(write_signed_manifest(m));
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(back->primitive, m.primitive);
      EXPECT_EQ(back->extras, m.extras);
      EXPECT_EQ(write_signed_manifest(*back), write_signed_manifest(m));
    }
  }
}

TEST(ReadBuildManifest, NullExtrasStayAPresentNullApartFromAbsentExtras) {
  BuildManifest m = sample();
  m.extras = json::parse("null").value();
  const std::string with_null = write_signed_manifest(m);
  Result<BuildManifest> back = read_build_manifest(with_null);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(back->extras.has_value());
  EXPECT_TRUE(back->extras->is_null());
  EXPECT_EQ(write_signed_manifest(*back), with_null);

  m.extras.reset();
  back = read_build_manifest(write_signed_manifest(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->extras.has_value());
}

// A compact manifest document; the arguments replace the primitive value, add
// members before `signature`, replace (or drop) `manifest_hash`, and replace
// the last member of `signature`.
std::string doc(const std::string& primitive = "\"envoy\"", const std::string& extra_member = "",
                const std::string& manifest_hash = "\"manifest_hash\":\"sha256:11\",",
                const std::string& signature_tail = "\"key_id\":\"k\"") {
  return "{\"manifest_schema_version\":\"1.0\",\"primitive\":" + primitive +
         ",\"build_id\":\"b\",\"target\":\"t\",\"binary_hash\":\"h\",\"binary_version\":\"v\","
         "\"generated_at\":\"g\"," +
         manifest_hash + extra_member +
         "\"signature\":{\"classical\":\"c\",\"classical_algorithm\":\"Ed25519\",\"pqc\":\"p\","
         "\"pqc_algorithm\":\"ML-DSA-65\"," +
         signature_tail + "}}";
}

TEST(ReadBuildManifest, AcceptsUnknownMembersAndAnyOrder) {
  Result<BuildManifest> m = read_build_manifest(doc("\"envoy\"", "\"comment\":{\"deep\":[1,2]},"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->manifest_hash, "sha256:11");
  EXPECT_EQ(m->signature.key_id, "k");

  m = read_build_manifest(
      " {\"signature\":{\"x\":1,\"key_id\":\"k\",\"pqc_algorithm\":\"a\",\"pqc\":\"p\",\"classical_algorithm\":"
      "\"b\",\"classical\":\"c\"},\"manifest_hash\":\"m\",\"generated_at\":\"g\",\"binary_version\":\"v\","
      "\"binary_hash\":\"h\",\"target\":\"t\",\"build_id\":\"b\",\"primitive\":{\"other\":\"gw\"},"
      "\"manifest_schema_version\":\"9\"}\n");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->manifest_schema_version, "9");
  EXPECT_EQ(m->primitive, primitive_from_text("gw"));
  EXPECT_EQ(m->signature.pqc_algorithm, "a");
}

// " at line 1 column N", where N is the 1-based column of the first `needle`
// found at or after `from` in `text`.
std::string at(const std::string& text, const std::string& needle, std::size_t from = 0) {
  return " at line 1 column " + std::to_string(text.find(needle, from) + 1);
}

TEST(ReadBuildManifest, RefusesMalformedDocumentsWithPositionedMessages) {
  const std::string no_hash = doc("\"envoy\"", "", "");
  const std::string no_key_id = doc("\"envoy\"", "", "\"manifest_hash\":\"a\",", "\"x\":\"k\"");
  const std::string other_bare = doc("\"other\"");
  const std::string wrong_case = doc("\"Warden\"");
  const std::string other_int = doc("{\"other\":5}");
  const std::string twice = doc("\"envoy\"", "\"target\":\"t2\",");
  const std::string hash_int = doc("\"envoy\"", "", "\"manifest_hash\":5,");
  const std::string hash_null = doc("\"envoy\"", "", "\"manifest_hash\":null,");
  const std::string sig_string = "{\"signature\":\"s\"}";
  const std::string trailing = doc() + "x";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      // The first missing field in declared order, at the closing brace.
      {no_hash, "missing field `manifest_hash`" + at(no_hash, "}", no_hash.size() - 1)},
      {no_key_id, "missing field `key_id`" + at(no_key_id, "}}")},
      {other_bare, "invalid type: unit variant, expected newtype variant" + at(other_bare, "\"other\"")},
      {wrong_case,
       "unknown variant `Warden`, expected one of `warden`, `envoy`, `optic`, `keeper`, `ledger`, `other`" +
           at(wrong_case, "\"Warden\"")},
      {other_int, "invalid type: integer `5`, expected a string" + at(other_int, "5")},
      {twice, "duplicate field `target`" + at(twice, "\"target\"", twice.find("\"target\"") + 1)},
      {hash_int, "invalid type: integer `5`, expected a string" + at(hash_int, "5,")},
      {hash_null, "invalid type: null, expected a string" + at(hash_null, "null")},
      {sig_string, "invalid type: string \"s\", expected struct ManifestSignature" + at(sig_string, "\"s\"")},
      {"[]", "invalid type: sequence, expected struct BuildManifest at line 1 column 1"},
      {trailing, "trailing characters" + at(trailing, "x", trailing.size() - 1)},
  };
  for (const Case& c : cases) {
    Result<BuildManifest> m = read_build_manifest(c.input);
    ASSERT_FALSE(m) << c.input;
    EXPECT_EQ(m.error().message(), c.message) << c.input;
  }
}

// `depth` arrays, one inside the other.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ReadBuildManifest, ExtrasAsDeepAsAnyValueTheToolReadsReadBack) {
  for (const std::string& extras :
       {nested_arrays(json::kMaxDepth), "{\"a\":" + nested_arrays(json::kMaxDepth - 1) + "}"}) {
    BuildManifest m = sample();
    m.extras = json::parse(extras).value();
    Result<BuildManifest> back = read_build_manifest(write_signed_manifest(m));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->extras, m.extras);
  }
  // One level more than any value the tool reads is still refused.
  const std::string too_deep = doc("\"envoy\"", "\"extras\":" + nested_arrays(json::kMaxDepth + 1) + ",");
  Result<BuildManifest> m = read_build_manifest(too_deep);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "recursion limit exceeded" + at(too_deep, "[", too_deep.find("[") + json::kMaxDepth));
}

TEST(ReadBuildManifest, UnknownMembersAreCheckedForSyntaxOnly) {
  for (const std::string& value :
       {std::string("1e400"), std::string("-1e999"), std::string("\"\\ud800\""), std::string("{\"x\":[\"\\udc00\"]}"),
        std::string("99999999999999999999999")}) {
    SCOPED_TRACE(value);
    Result<BuildManifest> m = read_build_manifest(doc("\"envoy\"", "\"comment\":" + value + ","));
    EXPECT_TRUE(m) << m.error().message();
    m = read_build_manifest(doc("\"envoy\"", "", "\"manifest_hash\":\"m\",", "\"key_id\":\"k\",\"note\":" + value));
    EXPECT_TRUE(m) << m.error().message();
  }
  // The same values where a member is read are still refused.
  const std::string huge = doc("\"envoy\"", "\"extras\":1e400,");
  const std::string lone = doc("\"envoy\"", "", "\"manifest_hash\":\"\\ud800\",");
  const std::string broken = doc("\"envoy\"", "\"comment\":[1,],");
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {huge, "number out of range" + at(huge, "1e400")},
      {lone, "unexpected end of hex escape" + at(lone, "\\ud800")},
      {broken, "trailing comma" + at(broken, "]")},
  };
  for (const auto& c : cases) {
    Result<BuildManifest> m = read_build_manifest(c.input);
    ASSERT_FALSE(m) << c.input;
    EXPECT_EQ(m.error().message(), c.message) << c.input;
  }
}

// A text that is not JSON fails with the fault the plain JSON reader finds
// there, not with a type fault made from its first byte.
TEST(ReadBuildManifest, TextThatIsNotJsonFailsWithItsSyntaxFault) {
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"nope", "expected ident at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"[nope]", "expected ident at line 1 column 3"},
      {"{\"build_id\": nope}", "expected ident at line 1 column 15"},
      {"\n  falsy", "expected ident at line 2 column 7"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"build_id\": 5, \"target\"", "EOF while parsing an object at line 1 column 25"},
  };
  for (const auto& c : cases) {
    Result<BuildManifest> m = read_build_manifest(c.input);
    ASSERT_FALSE(m) << c.input;
    EXPECT_EQ(m.error().message(), c.message) << c.input;
    EXPECT_EQ(m.error().message(), json::parse(c.input).error().message()) << c.input;
  }
}

}  // namespace
}  // namespace novat
