/*
 * Tests verify_manifest on manifests signed in-process by build_signed_manifest, with keys made
 * from fixed seeds and a fixed clock, so every run signs the same texts. The check helper makes
 * the same two calls a caller makes (read_manifest_for_check, then verify_manifest) and folds the
 * outcome into one string, empty on success, so tests compare whole messages. Signed texts are
 * edited as plain strings with testing::replaced, and each edit is expected to be reported by the
 * earliest step of the header's order that covers it. The key id and the binding of the ML-DSA-65
 * signature to the Ed25519 one get their own tests.
 */
#include "tool/verify/verify_manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/sha2.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "tests/support/sample_manifest_fields.h"
#include "tests/support/signed_manifests.h"
#include "tests/support/text_edit.h"
#include "core/manifest/manifest_signing.h"

namespace novat {
namespace {

// Thirty-two bytes counting up from `first`, wrapping modulo 256: seed(1) gives 1, 2, ..., 32.
// Different values of `first` give different key pairs, which BothHalvesOfTheKeyPairAreRequired
// relies on.
std::array<std::uint8_t, 32> seed(std::uint8_t first) {
  std::array<std::uint8_t, 32> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(first + i);
  return s;
}

const UtcClock kFixedClock = [] { return UtcTime{1741944413, 500'000'000}; };  // 2025-03-14T09:26:53.500
const std::string kZeroHash = "sha256:" + std::string(64, '0');

// Either argument can be changed on its own to swap one half of the keys: keys_of(1, 101) matches
// the signer, keys_of(2, 101) differs only in the Ed25519 half.
PublicKeys keys_of(std::uint8_t ed_first, std::uint8_t ml_first) {
  const HybridKeyPair pair = HybridKeyPair::from_seeds(seed(ed_first), seed(ml_first)).value();
  return make_public_keys(pair.ed25519_public_key(), pair.mldsa65_public_key());
}

// Built once on first use, so the key pair is derived only once however many checks run.
const PublicKeys& signer_keys() {
  static const PublicKeys keys = keys_of(1, 101);
  return keys;
}

std::string signed_text(const ManifestFields& f) {
  // Uses the same seeds as signer_keys, so everything signed here verifies against the default
  // keys. The fixed clock keeps generated_at constant, which the generated_at tamper case searches
  // for as text.
  static const HybridKeyPair pair = HybridKeyPair::from_seeds(seed(1), seed(101)).value();
  return build_signed_manifest(f, pair, kFixedClock).value();
}

// Without extras, a named primitive.
const std::string& plain_manifest() {
  static const std::string text = signed_text(sample_manifest_fields("envoy", nullptr));
  return text;
}

// With extras and an Other primitive.
const std::string& extras_manifest() {
  static const std::string text = signed_text(sample_manifest_fields("gateway", R"({"b":1,"a":"x"})"));
  return text;
}

// The check `verify` makes; the message of the first failure, or "" when all hold.
std::string check(const std::string& text, const PublicKeys& keys = signer_keys()) {
  Result<ManifestForCheck> m = read_manifest_for_check(text);
  // A read failure is prefixed with "read: " so that a parse fault can be told apart from a verify
  // fault, as the missing key_id case expects.
  if (!m) return "read: " + m.error().message();
  Result<VerifiedManifest> verified = verify_manifest(std::move(*m), keys);
  return verified ? "" : verified.error().message();
}

std::string member(const std::string& text, const std::string& name) {
  // Assumes the text parses and holds signature.{name} as a string; it is only called on texts
  // signed here.
  return json::parse(text).value().find("signature")->find(name)->as_string();
}

TEST(VerifyManifest, EveryKindOfExtrasAndPrimitiveRoundTrips) {
  // Every extras form is crossed with every primitive. The forms are: absent (nullptr) and the
  // literal null, which step 2 treats differently; an object with unsorted members; a mixed array;
  // a huge number; escapes; and nested empty containers.
  for (const char* extras : {static_cast<const char*>(nullptr), "null", R"({"b":1,"a":"x"})", "[1,2.5,-3,true]",
                             "1e300", R"("q\"\u0001\u00e9")", R"({"z":{"y":[{}],"x":[]}})"}) {
    for (const char* primitive : {"warden", "ledger", "Warden", ""}) {
      SCOPED_TRACE(std::string(primitive) + " / " + (extras ? extras : "absent"));
      EXPECT_EQ(check(signed_text(sample_manifest_fields(primitive, extras))), "");
    }
  }
}

// Field texts with quotes, backslashes, tabs, control characters and non-ASCII characters must
// come through writing, reading and payload layout unchanged. binary_hash need not look like a
// hash, since step 2 only hashes its text.
TEST(VerifyManifest, FieldTextsWithEscapesRoundTrip) {
  ManifestFields f = sample_manifest_fields("envoy", nullptr);
  f.build_id = "quote \" backslash \\ tab \t nul \x01 é 😀";
  f.binary_hash = "operator text, not a hash";
  EXPECT_EQ(check(signed_text(f)), "");
}

// P is laid out from the fields rather than from the text's bytes, so re-indenting, reordering
// members and surrounding whitespace must not affect any check.
TEST(VerifyManifest, ReindentedAndCompactedTextsStillVerify) {
  for (const std::string* text : {&plain_manifest(), &extras_manifest()}) {
    std::string tabs = *text;
    // Each newline followed by two spaces becomes CR LF and a tab, a same-length swap. The search
    // restarts at `at` and finds nothing new there. Deeper indents only lose their first two
    // spaces.
    for (std::size_t at = tabs.find("\n  "); at != std::string::npos; at = tabs.find("\n  ", at)) {
      tabs.replace(at, 3, "\r\n\t");
    }
    EXPECT_EQ(check(tabs), "");
    // Members sorted by name and no whitespace at all.
    EXPECT_EQ(check(json::sorted_compact_json(json::parse(*text).value())), "");
    EXPECT_EQ(check("\n " + *text + " \n"), "");
  }
}

// Step 2 hashes the extras' text whenever the member is present, even when it is null, and
// otherwise hashes the binary_hash text. Adding or dropping "extras": null therefore changes X.
TEST(VerifyManifest, PresentNullExtrasAndAbsentExtrasAreNotInterchangeable) {
  const std::string with_null = signed_text(sample_manifest_fields("envoy", "null"));
  ASSERT_NE(with_null.find("\"extras\": null"), std::string::npos);
  const std::string dropped = testing::replaced(with_null, "\"extras\": null,\n  ", "");
  // The stored hash is SHA-256 of "null". Without the member, the recomputation hashes the
  // binary_hash text, which is kZeroHash in the sample fields.
  EXPECT_EQ(check(dropped), fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}",
                                        "sha256:" + sha256_hex("null"), "sha256:" + sha256_hex(kZeroHash)));
  const std::string added = testing::replaced(plain_manifest(), "  \"signature\"", "  \"extras\": null,\n  \"signature\"");
  EXPECT_EQ(check(added), fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}",
                                      "sha256:" + sha256_hex(kZeroHash), "sha256:" + sha256_hex("null")));
}

// Each field of a signed manifest changed in turn.
TEST(VerifyManifest, EveryTamperedFieldIsCaughtByTheCheckThatCoversIt) {
  const std::string kEd = "Ed25519 signature does not verify";
  const std::string one_hash = "sha256:" + std::string(63, '0') + "1";
  const std::string plain_hash = "sha256:" + sha256_hex(kZeroHash);
  const std::string extras_hash = "sha256:" + sha256_hex(R"({"a":"x","b":1})");
  const std::string classical = member(plain_manifest(), "classical");
  const std::string pqc = member(plain_manifest(), "pqc");
  std::string flipped_classical = classical;
  // Swapping one Base64 character between 'A' and 'B' keeps the length and the Base64 validity, so
  // decoding succeeds and only the signature check itself can fail.
  flipped_classical[0] = classical[0] == 'A' ? 'B' : 'A';
  std::string flipped_pqc = pqc;
  flipped_pqc[pqc.size() / 2] = pqc[pqc.size() / 2] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    const std::string& base;
    std::string from;
    std::string to;
    std::string expected;
  };
  // Each case swaps `from` for `to` in its base text and names the first step that must fail.
  // Fields that manifest_hash does not cover fall through to the Ed25519 check. binary_hash shows
  // both paths. In the plain manifest, X is the binary_hash text, so step 2 fails. In the extras
  // manifest, X is the extras' text, so only the signature covers it. "AAAA" decodes to 3 bytes.
  // Dropping 4 Base64 characters of pqc removes 3 bytes: 3309 becomes 3306.
  const Case cases[] = {
      {"schema version", plain_manifest(), "\"1.0\"", "\"1.1\"", kEd},
      {"named primitive", plain_manifest(), "\"envoy\"", "\"optic\"", kEd},
      {"other primitive", extras_manifest(), "\"gateway\"", "\"gateway2\"", kEd},
      {"other primitive to named", extras_manifest(), "{\n    \"other\": \"gateway\"\n  }", "\"warden\"", kEd},
      {"build_id", plain_manifest(), "\"b-42\"", "\"b-43\"", kEd},
      {"target", plain_manifest(), "x86_64-unknown", "aarch64-unknown", kEd},
      {"binary_hash bound by manifest_hash", plain_manifest(), "\"" + kZeroHash, "\"" + one_hash,
       fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}", plain_hash, "sha256:" + sha256_hex(one_hash))},
      {"binary_hash bound by the signature", extras_manifest(), "\"" + kZeroHash, "\"" + one_hash, kEd},
      {"binary_version", plain_manifest(), "\"1.2.3\"", "\"1.2.4\"", kEd},
      {"generated_at", plain_manifest(), "53.500+00:00", "53.501+00:00", kEd},
      {"manifest_hash", plain_manifest(), plain_hash, one_hash,
       fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}", one_hash, plain_hash)},
      {"manifest_hash with a control character", plain_manifest(), plain_hash, "sha256:\\u001b[31m",
       fmt::format("manifest_hash mismatch: manifest has sha256:\\u001b[31m, recomputed {}", plain_hash)},
      {"extras value", extras_manifest(), "\"x\"", "\"y\"",
       fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}", extras_hash,
                   "sha256:" + sha256_hex(R"({"a":"y","b":1})"))},
      {"extras number form", extras_manifest(), "\"b\": 1", "\"b\": 1.0",
       fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}", extras_hash,
                   "sha256:" + sha256_hex(R"({"a":"x","b":1.0})"))},
      {"extras removed", extras_manifest(), "\"extras\": {\n    \"a\": \"x\",\n    \"b\": 1\n  },\n  ", "",
       fmt::format("manifest_hash mismatch: manifest has {}, recomputed {}", extras_hash,
                   "sha256:" + sha256_hex(kZeroHash))},
      {"classical", plain_manifest(), classical, flipped_classical, kEd},
      {"classical not Base64", plain_manifest(), classical, classical.substr(1),
       "signature.classical is not valid Base64"},
      {"classical too short", plain_manifest(), classical, "AAAA", "signature.classical must decode to 64 bytes, got 3"},
      {"classical_algorithm", plain_manifest(), "\"Ed25519\"", "\"Ed448\"",
       "classical_algorithm is \"Ed448\", expected \"Ed25519\""},
      {"pqc", plain_manifest(), pqc, flipped_pqc, "ML-DSA-65 signature does not verify"},
      {"pqc too short", plain_manifest(), pqc, pqc.substr(4), "signature.pqc must decode to 3309 bytes, got 3306"},
      {"pqc_algorithm", plain_manifest(), "\"ML-DSA-65\"", "\"ML-DSA-87\"",
       "pqc_algorithm is \"ML-DSA-87\", expected \"ML-DSA-65\""},
      {"signature block missing a member", plain_manifest(), "\"key_id\"", "\"keyid\"",
       "read: missing field `key_id` at line 16 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With SCOPED_TRACE, a failing expectation shows the case's name.
    EXPECT_EQ(check(testing::replaced(c.base, c.from, c.to)), c.expected);
  }
}

// key_id is not part of P, so a changed key id still verifies; only check_key_id, when asked for,
// catches it.
TEST(VerifyManifest, KeyIdIsNotSignedButCheckedWhenAskedFor) {
  const std::string other = testing::replaced(plain_manifest(), "\"ci-2025\"", "\"intruder\"");
  EXPECT_EQ(check(other), "");
  EXPECT_TRUE(check_key_id("manifest", "ci-2025", "ci-2025"));
  Status st = check_key_id("manifest", "intruder", "ci-2025");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "key id mismatch: manifest names \"intruder\", expected \"ci-2025\"");
}

// Changing only the Ed25519 seed fails step 4. Changing only the ML-DSA seed fails step 5, which
// also shows that step 4 passed with those keys.
TEST(VerifyManifest, BothHalvesOfTheKeyPairAreRequired) {
  EXPECT_EQ(check(plain_manifest(), keys_of(2, 101)), "Ed25519 signature does not verify");
  EXPECT_EQ(check(plain_manifest(), keys_of(1, 102)), "ML-DSA-65 signature does not verify");
}

// Step 5 expects an ML-DSA-65 signature of P followed by the Ed25519 signature. A genuine
// signature by the right key over P alone must therefore still be rejected.
TEST(VerifyManifest, PostQuantumSignatureMustCoverTheClassicalOne) {
  // A pqc made over P alone, as a signer that does not bind the two would.
  Result<ManifestForCheck> m = read_manifest_for_check(plain_manifest());
  ASSERT_TRUE(m);
  const HybridKeyPair pair = HybridKeyPair::from_seeds(seed(1), seed(101)).value();
  const std::string p = signed_payload(m->fields);
  m->fields.signature.pqc =
      base64_encode(pair.sign_mldsa65({reinterpret_cast<const std::uint8_t*>(p.data()), p.size()}));
  Result<VerifiedManifest> verified = verify_manifest(std::move(*m), signer_keys());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "ML-DSA-65 signature does not verify");
}

}  // namespace
}  // namespace novat
