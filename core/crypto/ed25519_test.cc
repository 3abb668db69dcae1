/*
 * Tests Ed25519 key derivation, signing and verification against vector files read as JSON or text
 * from the test data directory, and against OpenSSL's EVP calls used directly. The hex helpers
 * throw on bad input, so a malformed data file makes the test fail instead of skipping cases.
 * outcome turns a Result<bool> into one string, so a single EXPECT_EQ reports both a wrong verdict
 * and an unexpected error. Further cases fix which public keys decode and which are refused as
 * small-order keys before any signature is checked.
 */
#include "core/crypto/ed25519.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/hex.h"
#include "core/json/reader.h"

namespace novat::ed25519 {
namespace {

// Throws instead of returning an error, since GoogleTest reports an exception thrown in a test
// body as a failure.
std::vector<std::uint8_t> unhex(const std::string& text) {
  Result<std::vector<std::uint8_t>> bytes = hex_decode(text);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return *bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> unhex_array(const std::string& text) {
  std::vector<std::uint8_t> v = unhex(text);
  // The fixed-size spans that the library takes need exactly N bytes, so any other length is
  // refused here.
  if (v.size() != N) throw std::runtime_error("wrong length: " + text);
  std::array<std::uint8_t, N> out;
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

json::Value load(const std::string& name) {
  // The whole file is copied through its stream buffer into one string and parsed at once.
  std::ifstream in(std::string(NOVAT_TEST_DATA_DIR) + "/ed25519/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  Result<json::Value> v = json::parse(ss.str());
  if (!v) throw std::runtime_error(v.error().message());
  return *v;
}

// "verified", "not verified" or the error text, for readable comparisons.
std::string outcome(const Result<bool>& r) {
  if (!r) return "error: " + r.error().message();
  return *r ? "verified" : "not verified";
}

// The result of find is dereferenced without a check, so every member asked for must be present in
// the data files.
const std::string& str(const json::Value& v, std::string_view name) { return v.find(name)->as_string(); }

TEST(Ed25519, Rfc8032VectorsGiveTheirPublicKeysAndSignatures) {
  const json::Value cases = load("rfc8032-ed25519.json");
  // Requiring five cases keeps a truncated or empty file from passing with no checks.
  ASSERT_EQ(cases.as_array().size(), 5u);
  for (const json::Value& c : cases.as_array()) {
    SCOPED_TRACE(str(c, "name"));
    const auto seed = unhex_array<kSeedBytes>(str(c, "secretKey"));
    const auto expected_public = unhex_array<kPublicKeyBytes>(str(c, "publicKey"));
    const std::vector<std::uint8_t> message = unhex(str(c, "message"));
    const auto expected_sig = unhex_array<kSignatureBytes>(str(c, "signature"));

    Result<PrivateKey> key = PrivateKey::from_seed(seed);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->public_key(), expected_public);
    Result<Signature> sig = key->sign(message);
    ASSERT_TRUE(sig);
    EXPECT_EQ(*sig, expected_sig);
    EXPECT_EQ(outcome(verify(expected_public, message, expected_sig)), "verified");

    // Flipping one bit must turn the verdict to false rather than to an error, because the key
    // itself is still valid.
    Signature flipped = expected_sig;
    flipped[17] ^= 0x01;
    EXPECT_EQ(outcome(verify(expected_public, message, flipped)), "not verified");
  }
}

TEST(Ed25519, WycheproofVerifyAcceptsExactlyTheValidCases) {
  const json::Value doc = load("wycheproof-ed25519_test.json");
  std::size_t checked = 0;
  for (const json::Value& group : doc.find("testGroups")->as_array()) {
    const auto public_key = unhex_array<kPublicKeyBytes>(str(*group.find("publicKey"), "pk"));
    // Each group key must decode. Together with the ASSERT_TRUE on verify's result below, this
    // means no case is settled by a key error instead of a signature check.
    EXPECT_TRUE(public_key_decodes(public_key));
    for (const json::Value& t : group.find("tests")->as_array()) {
      ++checked;
      const std::uint64_t id = t.find("tcId")->as_unsigned();
      const bool valid = str(t, "result") == "valid";
      const std::vector<std::uint8_t> message = unhex(str(t, "msg"));
      const std::vector<std::uint8_t> sig = unhex(str(t, "sig"));
      if (sig.size() != kSignatureBytes) {
        // Too short or with garbage appended: never valid, refused by length.
        EXPECT_FALSE(valid) << id;
        continue;
      }
      // The fixed-extent span relies on the 64 bytes that the size check above guarantees.
      Result<bool> ok = verify(public_key, message, std::span<const std::uint8_t, kSignatureBytes>(sig.data(), 64));
      ASSERT_TRUE(ok) << id;
      EXPECT_EQ(*ok, valid) << "tcId " << id << " " << str(t, "comment");
    }
  }
  // Counting every case, skipped ones included, against numberOfTests shows that no group or test
  // was missed while walking the file.
  EXPECT_EQ(checked, doc.find("numberOfTests")->as_unsigned());
}

// Signing here and verifying through OpenSSL's own EVP calls, built from the
// public key bytes alone; and the other way round.
TEST(Ed25519, AgreesWithOpenSslUsedDirectly) {
  std::array<std::uint8_t, kSeedBytes> seed;
  // The seed bytes are i * 7 + 1, that is 1, 8, 15 and so on up to 218.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::string text = "novat-build-tool self-test";
  const std::vector<std::uint8_t> message(text.begin(), text.end());

  Result<PrivateKey> key = PrivateKey::from_seed(seed);
  ASSERT_TRUE(key);
  Result<Signature> sig = key->sign(message);
  ASSERT_TRUE(sig);

  // This OpenSSL key is built from the 32 public-key bytes alone, so success shows that the
  // derived public key and the signature agree with OpenSSL independently of the PrivateKey
  // object.
  EVP_PKEY* pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->public_key().data(), 32);
  ASSERT_NE(pub, nullptr);
  EVP_MD_CTX* vctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(vctx, nullptr, nullptr, nullptr, pub), 1);
  EXPECT_EQ(EVP_DigestVerify(vctx, sig->data(), sig->size(), message.data(), message.size()), 1);
  EVP_MD_CTX_free(vctx);
  EVP_PKEY_free(pub);

  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  ASSERT_NE(priv, nullptr);
  EVP_MD_CTX* sctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(sctx, nullptr, nullptr, nullptr, priv), 1);
  Signature theirs;
  std::size_t len = theirs.size();
  ASSERT_EQ(EVP_DigestSign(sctx, theirs.data(), &len, message.data(), message.size()), 1);
  EVP_MD_CTX_free(sctx);
  EVP_PKEY_free(priv);
  // OpenSSL's own signature from the same seed must match byte for byte, which holds because
  // Ed25519 signing is deterministic.
  EXPECT_EQ(*sig, theirs);
}

TEST(Ed25519, SigningIsDeterministic) {
  std::array<std::uint8_t, kSeedBytes> seed{};
  Result<PrivateKey> a = PrivateKey::from_seed(seed);
  Result<PrivateKey> b = PrivateKey::from_seed(seed);
  ASSERT_TRUE(a && b);
  const std::vector<std::uint8_t> message{1, 2, 3};
  EXPECT_EQ(*a->sign(message), *b->sign(message));
  EXPECT_EQ(a->public_key(), b->public_key());
}

// Encodings y (little-endian) with the sign of x in the top bit. Whether
// (y^2 - 1) / (d y^2 + 1) is a square mod 2^255 - 19 was worked out separately
// with Euler's criterion: y = 2 gives no square, y = 3 does.
TEST(Ed25519, PublicKeyDecodingFollowsRfc8032) {
  // Puts the small y in byte 0 with all other bytes zero, and sets the sign of x in bit 7 of byte
  // 31.
  auto encode = [](std::uint8_t y, bool sign) {
    PublicKey k{};
    k[0] = y;
    if (sign) k[31] |= 0x80;
    return k;
  };
  // Byte 31 is 0x7f, which clears bit 255, and byte 0 is 0xff - 18 = 0xed, giving (2^255 - 1) - 18
  // = 2^255 - 19.
  PublicKey p_itself;  // y = p = 2^255 - 19, a non-canonical encoding of 0
  p_itself.fill(0xff);
  p_itself[0] = 0xed;
  p_itself[31] = 0x7f;
  const struct {
    const char* what;
    PublicKey key;
    bool decodes;
  } cases[] = {
      {"identity (y = 1, x = 0)", encode(1, false), true},
      {"x = 0 with the sign bit set", encode(1, true), false},
      {"y = 2 has no x", encode(2, false), false},
      {"y = 3 has an x", encode(3, false), true},
      {"y = 3 with the other x", encode(3, true), true},
      {"y = p is not canonical", p_itself, false},
  };
  for (const auto& c : cases) EXPECT_EQ(public_key_decodes(c.key), c.decodes) << c.what;
}

TEST(Ed25519, VerifyFailsOnPublicKeyThatDoesNotDecode) {
  PublicKey key{};
  // y = 2 passes the small-order test but fails decoding, so verify must return the decoding error
  // and not a false verdict; verify returns before the signature is used.
  key[0] = 2;
  const Signature sig{};
  Result<bool> ok = verify(key, {}, sig);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message(), "public key is not a valid curve point");
}

// The published list of small-order encodings: each line that starts (after
// any indentation) with 64 hex digits names one encoding.
std::vector<PublicKey> published_small_order_keys() {
  std::ifstream in(std::string(NOVAT_TEST_DATA_DIR) + "/ed25519/cctv-low-order-points.txt");
  std::vector<PublicKey> keys;
  std::string line;
  while (std::getline(in, line)) {
    // Lines that are empty or all spaces are skipped. substr takes the 64 characters after the
    // indentation, so trailing text is ignored, and unhex_array throws if those characters are not
    // 64 hex digits.
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    keys.push_back(unhex_array<kPublicKeyBytes>(line.substr(start, 64)));
  }
  return keys;
}

TEST(Ed25519, EveryPublishedSmallOrderEncodingIsRefusedBeforeVerifying) {
  const std::vector<PublicKey> keys = published_small_order_keys();
  ASSERT_EQ(keys.size(), 14u);  // 8 points, 6 alternative encodings
  // R = the identity, S = 0: the forgery that holds for the identity key.
  Signature identity_forgery{};
  // Byte 0 = 1 with the rest of the first half zero encodes y = 1, the identity, as R, and the
  // zero second half is S.
  identity_forgery[0] = 1;
  const std::vector<std::uint8_t> message{'a', 'n', 'y'};
  for (const PublicKey& key : keys) {
    SCOPED_TRACE(hex_encode(key));
    EXPECT_TRUE(public_key_has_small_order(key));
    // Every one of the 14 keys, including the non-canonical ones that would not decode, must get
    // the small-order error, which shows that this test runs before decoding.
    EXPECT_EQ(outcome(verify(key, message, identity_forgery)), "error: public key is a point of small order");
  }
}

TEST(Ed25519, KeysNextToTheSmallOrderOnesAreNotRefused) {
  // Fills every byte with `rest`, then sets byte 0 to `low` and byte 31 to `top`. For example,
  // (0xeb, 0xff, 0x7f) is y = p - 2, because 0xeb is two below the 0xed of p.
  auto with_y = [](std::uint8_t low, std::uint8_t rest, std::uint8_t top) {
    PublicKey k;
    k.fill(rest);
    k[0] = low;
    k[31] = top;
    return k;
  };
  const struct {
    const char* what;
    PublicKey key;
  } cases[] = {
      {"y = 2", with_y(2, 0, 0)},
      {"y = 3", with_y(3, 0, 0)},
      {"y = p - 2", with_y(0xeb, 0xff, 0x7f)},
      {"y = p + 2", with_y(0xef, 0xff, 0x7f)},
      {"the base point", unhex_array<kPublicKeyBytes>(
                             "5866666666666666666666666666666666666666666666666666666666666666")},
      {"an order-8 y with its last byte changed",
       unhex_array<kPublicKeyBytes>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc06")},
  };
  // Each key differs from a blocked encoding in a single byte or is the base point, so none may be
  // caught.
  for (const auto& c : cases) EXPECT_FALSE(public_key_has_small_order(c.key)) << c.what;
}

// Signatures from the CCTV edge-case set that a cofactorless verifier accepts:
// under a small-order key they are refused; under a key that merely has a
// small-order component (no blocklist can tell) they still verify.
TEST(Ed25519, CctvSignaturesUnderSmallOrderKeysAreRefused) {
  const json::Value vectors = load("cctv-ed25519vectors-excerpt.json");
  ASSERT_EQ(vectors.as_array().size(), 5u);
  for (const json::Value& v : vectors.as_array()) {
    SCOPED_TRACE(v.find("number")->as_unsigned());
    const auto key = unhex_array<kPublicKeyBytes>(str(v, "key"));
    const auto sig = unhex_array<kSignatureBytes>(str(v, "sig"));
    const std::string& msg = str(v, "msg");
    bool low_order_a = false;
    // A vector is a small-order-key case when any of its flags is "low_order_A"; such vectors must
    // give the small-order error, and all others must verify.
    for (const json::Value& flag : v.find("flags")->as_array()) low_order_a |= flag.as_string() == "low_order_A";
    EXPECT_EQ(outcome(verify(key, std::vector<std::uint8_t>(msg.begin(), msg.end()), sig)),
              low_order_a ? "error: public key is a point of small order" : "verified");
  }
}

}  // namespace
}  // namespace novat::ed25519
