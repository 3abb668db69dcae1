/*
 * Tests the pubkey document in both directions. The writer's text must equal a document assembled
 * member by member, and the parser must turn it back into the same keys. Each kind of malformed
 * document must give its own message. document() builds the expected text for one fixed key pair
 * and lets each case edit the json::Object before printing, so a case changes only the member
 * under test. A wrong stated fingerprint is shown to survive parsing for the caller to compare.
 */
#include "core/keys/pubkey_document.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace novat {
namespace {

const HybridKeyPair& pair() {
  // A function-local static is built once, on first call, so the ML-DSA-65 key expansion is paid
  // once for all tests.
  static const HybridKeyPair keys = [] {
    std::array<std::uint8_t, 32> ed{};
    std::array<std::uint8_t, 32> ml{};
    ed.fill(7);
    ml.fill(9);
    return HybridKeyPair::from_seeds(ed, ml).value();
  }();
  return keys;
}

// The document `pubkey` prints for pair(), with `change` applied to it.
std::string document(const std::function<void(json::Object&)>& change = [](json::Object&) {}) {
  // Member by member: GCC 12 at -O2 sees a maybe-uninitialized variant in
  // nested initializer lists of values.
  json::Object algorithms;
  algorithms.insert_or_assign("classical", "Ed25519");
  algorithms.insert_or_assign("pqc", "ML-DSA-65");
  json::Object o;
  o.insert_or_assign("algorithms", std::move(algorithms));
  o.insert_or_assign("delegation_scope", "infra:attest");
  o.insert_or_assign("ed25519_pubkey_b64", base64_encode(pair().ed25519_public_key()));
  o.insert_or_assign("fingerprint_sha256", pair().fingerprint_hex());
  o.insert_or_assign("identity_type", "node");
  o.insert_or_assign("key_id", "ci");
  o.insert_or_assign("ml_dsa_65_pubkey_b64", base64_encode(pair().mldsa65_public_key()));
  // change runs after every member is set, so it can erase, replace, or reach into the nested
  // algorithms object.
  change(o);
  return json::pretty_json(json::Value(std::move(o)));
}

TEST(PubkeyDocument, WriterLaysOutTheDocumentThatReadsBackToItsKeys) {
  const PublicKeys keys = make_public_keys(pair().ed25519_public_key(), pair().mldsa65_public_key());
  const std::string text = write_pubkey_document(keys, "ci");
  // Exact text equality pins the layout as well as the content.
  EXPECT_EQ(text, document());
  Result<PubkeyDocument> d = parse_pubkey_document(text);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->keys.ed25519, keys.ed25519);
  EXPECT_EQ(d->keys.mldsa65, keys.mldsa65);
  EXPECT_EQ(d->fingerprint_sha256, keys.fingerprint);
}

TEST(PubkeyDocument, PubkeyDocumentGivesItsKeysAndTheirFingerprint) {
  Result<PubkeyDocument> d = parse_pubkey_document(document());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->keys.ed25519, pair().ed25519_public_key());
  EXPECT_EQ(d->keys.mldsa65, pair().mldsa65_public_key());
  EXPECT_EQ(d->keys.fingerprint, pair().fingerprint_hex());
  EXPECT_EQ(d->fingerprint_sha256, pair().fingerprint_hex());
  EXPECT_EQ(d->key_id, "ci");

  // Only the keys and the fingerprint are needed.
  d = parse_pubkey_document(document([](json::Object& o) {
    o.erase("algorithms");
    o.erase("key_id");
    o.erase("identity_type");
  }));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->key_id, std::nullopt);
}

TEST(PubkeyDocument, MalformedPubkeyDocumentsNameTheirFault) {
  std::string not_a_point = std::string(31, '\xff') + '\x7f';  // y = 2^255 - 1, beyond the field prime
  struct Case {
    const char* name;
    std::function<void(json::Object&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"no Ed25519 key", [](json::Object& o) { o.erase("ed25519_pubkey_b64"); },
       "missing field `ed25519_pubkey_b64` at line 11 column 1"},
      {"no fingerprint", [](json::Object& o) { o.erase("fingerprint_sha256"); },
       "missing field `fingerprint_sha256` at line 11 column 1"},
      {"fingerprint not a string", [](json::Object& o) { o.insert_or_assign("fingerprint_sha256", json::parse("5").value()); },
       "invalid type: integer `5`, expected a string at line 8 column 25"},
      {"key id not a string", [](json::Object& o) { o.insert_or_assign("key_id", json::parse("5").value()); },
       "invalid type: integer `5`, expected a string at line 10 column 13"},
      {"key not Base64", [](json::Object& o) { o.insert_or_assign("ed25519_pubkey_b64", "not base64!"); },
       "ed25519_pubkey_b64 is not valid Base64"},
      {"keys swapped",
       [](json::Object& o) {
         // Swapping puts a 1952-byte key in the Ed25519 member. Ed25519 is decoded first, so its
         // length error is the one reported.
         json::Value ed = *o.find("ed25519_pubkey_b64");
         o.insert_or_assign("ed25519_pubkey_b64", *o.find("ml_dsa_65_pubkey_b64"));
         o.insert_or_assign("ml_dsa_65_pubkey_b64", ed);
       },
       "ed25519_pubkey_b64 must decode to 32 bytes, got 1952"},
      {"short ML-DSA-65 key", [](json::Object& o) { o.insert_or_assign("ml_dsa_65_pubkey_b64", "AAAA"); },
       "ml_dsa_65_pubkey_b64 must decode to 1952 bytes, got 3"},
      {"Ed25519 key off the curve",
       [&](json::Object& o) {
         // The encoding has the right length, so decoding passes and the curve check is reached.
         o.insert_or_assign("ed25519_pubkey_b64",
                            base64_encode({reinterpret_cast<const std::uint8_t*>(not_a_point.data()), 32}));
       },
       "Ed25519 public key is not a valid curve point"},
      {"Ed25519 key of order 2 (y = -1)",
       [](json::Object& o) {
         // A 32-byte encoding that must stop at the small-order check, which parsing runs before
         // the curve-point check.
         std::array<std::uint8_t, 32> order_two;
         order_two.fill(0xff);
         order_two[0] = 0xec;
         order_two[31] = 0x7f;
         o.insert_or_assign("ed25519_pubkey_b64", base64_encode(order_two));
       },
       "Ed25519 public key is a point of small order"},
      {"other classical algorithm",
       [](json::Object& o) { o.find("algorithms")->as_object().insert_or_assign("classical", "Ed448"); },
       "algorithms.classical is \"Ed448\", expected \"Ed25519\""},
      {"other pqc algorithm",
       [](json::Object& o) { o.find("algorithms")->as_object().insert_or_assign("pqc", "SLH-DSA"); },
       "algorithms.pqc is \"SLH-DSA\", expected \"ML-DSA-65\""},
  };
  // SCOPED_TRACE names the case in any failure inside the loop body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PubkeyDocument> d = parse_pubkey_document(document(c.change));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), c.expected);
  }
  // A JSON array passes the raw-text checks but fails in the reader, which expects an object at
  // the top.
  Result<PubkeyDocument> d = parse_pubkey_document("[]");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "invalid type: sequence, expected a map at line 1 column 1");
}

TEST(PubkeyDocument, StatedFingerprintIsKeptForTheCallerToCompare) {
  // 64 hex digits: the right shape, but not this pair's fingerprint.
  const std::string wrong(64, 'a');
  Result<PubkeyDocument> d =
      parse_pubkey_document(document([&](json::Object& o) { o.insert_or_assign("fingerprint_sha256", wrong); }));
  ASSERT_TRUE(d);
  // Parsing keeps the stated value; only check_pubkey_fingerprint, or read_pubkey_document through
  // it, would refuse it.
  EXPECT_EQ(d->fingerprint_sha256, wrong);
  EXPECT_EQ(d->keys.fingerprint, pair().fingerprint_hex());
}

}  // namespace
}  // namespace novat
