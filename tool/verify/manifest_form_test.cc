/*
 * Tests check_manifest_form against the forms sign writes. Times produced by format_generated_at
 * itself must pass for any fraction. Each malformed schema, time or hash must fail with its exact
 * message, and operator binary hashes such as "h" or "git:0123abc" must pass. with_form builds a
 * manifest in which only the three checked fields are set.
 */
#include "tool/verify/manifest_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/manifest/build_manifest.h"

namespace novat {
namespace {

// Only the fields check_manifest_form reads are filled; every other field keeps its default.
BuildManifest with_form(std::string schema, std::string generated_at, std::string binary_hash) {
  BuildManifest m;
  m.manifest_schema_version = std::move(schema);
  m.generated_at = std::move(generated_at);
  m.binary_hash = std::move(binary_hash);
  return m;
}

// A well-formed hash text, so that the cases about other fields pass the binary_hash rule.
const std::string kHash = "sha256:" + std::string(64, '0');

// Every time the signer writes passes, whatever its fraction.
TEST(ManifestForm, TimesAsTheSignerWritesThemPass) {
  // The times give 0, 3, 6 and 9 fraction digits (no fraction, 500'000'000 ns as ".500", 1'000 ns
  // as ".000001", 123'456'789 ns), a leap day, a negative second count before the epoch, and a
  // last second still written with a four-digit year.
  for (const UtcTime t : {UtcTime{0, 0}, UtcTime{1741944413, 500'000'000}, UtcTime{1741944413, 1'000},
                          UtcTime{1741944413, 123'456'789}, UtcTime{1709164800, 0} /* 2024-02-29 */,
                          UtcTime{-1, 999'999'999} /* 1969-12-31T23:59:59 */, UtcTime{253402300799, 0}}) {
    const std::string text = format_generated_at(t);
    SCOPED_TRACE(text);
    // Passing means time_of reads the text back and format_generated_at writes exactly the same
    // text again.
    EXPECT_TRUE(check_manifest_form(with_form("1.0", text, kHash)));
  }
}

TEST(ManifestForm, FieldsNotAsTheSignerWritesThemFailNamingTheField) {
  const std::string time = "2025-03-14T09:26:53.500+00:00";
  const std::string not_a_time =
      " not a UTC time as sign writes it (like \"2025-03-14T09:26:53.500+00:00\")";
  struct Case {
    BuildManifest manifest;
    std::string fault;
  };
  const std::vector<Case> cases{
      {with_form("2.0", time, kHash), "manifest_schema_version is \"2.0\", and the only schema this verify knows is \"1.0\""},
      {with_form("1.0 ", time, kHash), "manifest_schema_version is \"1.0 \", and the only schema this verify knows is \"1.0\""},
      {with_form("1.0", "yesterday", kHash), "generated_at is \"yesterday\"," + not_a_time},
      {with_form("1.0", "", kHash), "generated_at is \"\"," + not_a_time},
      {with_form("1.0", "2025-03-14T09:26:53Z", kHash), "generated_at is \"2025-03-14T09:26:53Z\"," + not_a_time},
      {with_form("1.0", "2025-03-14T10:26:53+01:00", kHash), "generated_at is \"2025-03-14T10:26:53+01:00\"," + not_a_time},
      {with_form("1.0", "2025-03-14 09:26:53+00:00", kHash), "generated_at is \"2025-03-14 09:26:53+00:00\"," + not_a_time},
      // Fractions the signer would have written shorter, or not at all.
      {with_form("1.0", "2025-03-14T09:26:53.5+00:00", kHash), "generated_at is \"2025-03-14T09:26:53.5+00:00\"," + not_a_time},
      {with_form("1.0", "2025-03-14T09:26:53.500000+00:00", kHash),
       "generated_at is \"2025-03-14T09:26:53.500000+00:00\"," + not_a_time},
      {with_form("1.0", "2025-03-14T09:26:53.000+00:00", kHash), "generated_at is \"2025-03-14T09:26:53.000+00:00\"," + not_a_time},
      {with_form("1.0", "2025-03-14T09:26:53.1234567890+00:00", kHash),
       "generated_at is \"2025-03-14T09:26:53.1234567890+00:00\"," + not_a_time},
      // Dates and times of day that do not exist.
      {with_form("1.0", "2025-02-29T09:26:53+00:00", kHash), "generated_at is \"2025-02-29T09:26:53+00:00\"," + not_a_time},
      {with_form("1.0", "2025-03-14T24:00:00+00:00", kHash), "generated_at is \"2025-03-14T24:00:00+00:00\"," + not_a_time},
      {with_form("1.0", "2025-03-14T09:26:60+00:00", kHash), "generated_at is \"2025-03-14T09:26:60+00:00\"," + not_a_time},
      {with_form("1.0", "2025-03-14T09:26:53+00:00\x1b[2J", kHash),
       "generated_at is \"2025-03-14T09:26:53+00:00\\u001b[2J\"," + not_a_time},
      {with_form("1.0", time, ""), "binary_hash is empty"},
      {with_form("1.0", time, "sha256:abc"),
       "binary_hash is \"sha256:abc\", which starts like a hash text but is not \"sha256:\" and 64 hexadecimal digits"},
      {with_form("1.0", time, "sha256:" + std::string(63, '0') + "g"),
       "binary_hash is \"sha256:" + std::string(63, '0') +
           "g\", which starts like a hash text but is not \"sha256:\" and 64 hexadecimal digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const Status st = check_manifest_form(c.manifest);
    // ASSERT stops the case before error() would be read from a passing status.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.fault);
  }
}

// An operator's --binary-hash is signed as given: a text that does not claim
// to be a hash text, or one in capitals, is the operator's to choose.
TEST(ManifestForm, OperatorBinaryHashesThatAreNotHashTextsPass) {
  // These texts pass even though none is a lowercase hash text; the last shows that a "sha256:"
  // text in capitals is accepted.
  for (const std::string& hash : {std::string("h"), std::string("git:0123abc"), "sha256:" + std::string(64, 'A')}) {
    SCOPED_TRACE(hash);
    EXPECT_TRUE(check_manifest_form(with_form("1.0", "2025-03-14T09:26:53+00:00", hash)));
  }
}

}  // namespace
}  // namespace novat
