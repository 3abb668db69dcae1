/*
 * Checks that read_manifest_for_check and read_manifest_by_value agree on every case of a table of
 * texts, each made by a small edit to one manifest laid out as sign lays it out. shown() turns a
 * result into a single text, every field written back through write_signed_manifest plus the
 * extras text, or else the fault message. One string comparison therefore covers fields, extras
 * and faults together. Each case then looks only at the end of that text (the extras) or at its
 * start (the fault), leaving positions open where the table does not spell them out.
 */
#include "tool/verify/manifest_for_check.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/text_edit.h"

namespace novat {
namespace {

// A manifest as sign lays it out, with sorted extras of several kinds.
const std::string kManifest = R"({
  "manifest_schema_version": "1.0",
  "primitive": "envoy",
  "build_id": "b-42",
  "target": "x86_64-unknown-linux-gnu",
  "binary_hash": "sha256:00",
  "binary_version": "1.2.3",
  "generated_at": "2025-03-14T09:26:53.500+00:00",
  "manifest_hash": "sha256:11",
  "extras": {
    "a": [
      1,
      2.5
    ],
    "b": {
      "c": "x\ty"
    }
  },
  "signature": {
    "classical": "AAAA",
    "classical_algorithm": "Ed25519",
    "pqc": "BBBB",
    "pqc_algorithm": "ML-DSA-65",
    "key_id": "ci-2025"
  }
})";

// Every field and the extras text as one text, or the fault.
std::string shown(const Result<ManifestForCheck>& m) {
  // A fault is shown as its whole message, position included, so the two roads must agree on the
  // wording and on the line and column too.
  if (!m) return "fault: " + m.error().message();
  // Both roads leave the extras out of `fields`; shown() is called on both results, so this holds
  // for each road on each accepted case.
  EXPECT_FALSE(m->fields.extras);
  const auto extras = m->extras ? std::optional<std::string_view>(*m->extras) : std::nullopt;
  // Absent extras show as "absent" while a JSON null shows as "null", so the "no extras" case and
  // the "compact" case (extras: null) stay apart.
  return write_signed_manifest(m->fields, extras) + "\nextras: " + std::string(extras.value_or("absent"));
}

TEST(ManifestForCheck, BothRoadsGiveTheSameFieldsExtrasAndFaults) {
  using testing::replaced;
  const struct {
    const char* name;
    std::string text;
    std::string outcome;  // the extras text, or the start of the fault
  } cases[] = {
      {"as signed", kManifest, R"({"a":[1,2.5],"b":{"c":"x\ty"}})"},
      {"compact", R"({"manifest_schema_version":"1.0","primitive":{"other":"gw"},"build_id":"b","target":"t",)"
                  R"("binary_hash":"h","binary_version":"v","generated_at":"g","manifest_hash":"m","extras":null,)"
                  R"("signature":{"classical":"c","classical_algorithm":"Ed25519","pqc":"p",)"
                  R"("pqc_algorithm":"ML-DSA-65","key_id":"k"}})",
       "null"},
      {"no extras", replaced(kManifest, R"("extras": {)", R"("other": {)"), "absent"},
      {"extras members out of order", replaced(kManifest, R"("b": {)", R"("0": {)"),
       R"({"0":{"c":"x\ty"},"a":[1,2.5]})"},
      {"a name twice in extras", replaced(kManifest, R"("b": {)", R"("a": {)"),
       "fault: duplicate member extras.a at line 15 column 5"},
      {"a name twice, once escaped", replaced(kManifest, R"("b": {)", R"("\u0061": {)"),
       "fault: duplicate member extras.a at line 15 column 5"},
      {"integer beyond 64 bits in extras", replaced(kManifest, "      1,", "      18446744073709551616,"),
       "fault: integer beyond the 64-bit range in extras.a[0]"},
      {"large float in extras", replaced(kManifest, "      1,", "      1e18,"),
       R"({"a":[1e+18,2.5],"b":{"c":"x\ty"}})"},
      {"unknown member", replaced(kManifest, R"("target")", R"("note": [1, {"z": 0}], "target")"),
       R"({"a":[1,2.5],"b":{"c":"x\ty"}})"},
      {"unknown member with a name twice", replaced(kManifest, R"("target")", R"("note": {"z": 0, "z": 1}, "target")"),
       "fault: duplicate member note.z"},
      {"unknown member beyond 64 bits", replaced(kManifest, R"("target")", R"("note": -9223372036854775809, "target")"),
       "fault: integer beyond the 64-bit range in note"},
      {"a field twice", replaced(kManifest, R"("target")", R"("build_id": "b-43", "target")"),
       "fault: duplicate member build_id"},
      {"extras twice", replaced(kManifest, R"("signature")", R"("extras": null, "signature")"),
       "fault: duplicate member extras"},
      {"other primitive named twice", replaced(kManifest, R"("envoy")", R"({"other": "a", "other": "b"})"),
       "fault: duplicate member primitive.other"},
      {"bare unknown primitive", replaced(kManifest, R"("envoy")", R"("gateway")"), "fault: unknown variant `gateway`"},
      {"other primitive with a second member", replaced(kManifest, R"("envoy")", R"({"other": "a", "x": 1})"),
       "fault: expected map with a single key"},
      {"unknown signature member", replaced(kManifest, R"("key_id")", R"("note": 1, "key_id")"),
       R"({"a":[1,2.5],"b":{"c":"x\ty"}})"},
      {"signature member twice", replaced(kManifest, R"("key_id")", R"("pqc": "B", "key_id")"),
       "fault: duplicate member signature.pqc"},
      {"missing field", replaced(kManifest, R"("key_id")", R"("keyid")"), "fault: missing field `key_id`"},
      {"field of another type", replaced(kManifest, R"("b-42")", "42"), "fault: invalid type: integer `42`"},
      {"trailing text", kManifest + " x", "fault: trailing characters"},
      {"not an object", "[" + kManifest + "]", "fault: invalid type: sequence"},
      {"lone surrogate in extras", replaced(kManifest, R"(x\ty)", R"(\ud800)"), "fault: "},
  };
  // Each case runs both readers on the same text, so a difference in fields, extras or fault
  // wording shows up as one failed comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string either = shown(read_manifest_for_check(c.text));
    EXPECT_EQ(either, shown(read_manifest_by_value(c.text)));
    // Fault cases match a prefix only. The lone-surrogate case gives just "fault: ", so any fault
    // passes, as long as both roads give the same one.
    if (c.outcome.starts_with("fault: ")) {
      EXPECT_TRUE(either.starts_with(c.outcome)) << either;
    } else {
      // Accepted cases check only the extras tail; the fields are already held equal between the
      // roads by the comparison above.
      EXPECT_TRUE(either.ends_with("\nextras: " + c.outcome)) << either;
    }
  }
}

}  // namespace
}  // namespace novat
