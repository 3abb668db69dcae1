#include "core/keys/signing_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/keys/pubkey_document.h"
#include "tests/support/scratch_files.h"

namespace novat {
namespace {

using testing::TempDir;

class SigningKeys : public ::testing::Test {
 protected:
  // A seed file of `size` bytes of `fill`.
  std::string seed(const std::string& name, std::size_t size, char fill = '\x07') {
    testing::write_file(dir_ / name, std::string(size, fill));
    return dir_ / name;
  }
  std::string missing(const std::string& name) const { return dir_ / name; }
  // The cause line that names where a rejected seed came from.
  static std::string from(const std::string& option, const std::string& path) {
    return "the seed file " + path + ", given by " + option;
  }

  TempDir dir_;
};

TEST_F(SigningKeys, GoodSeedsGiveThePairOfTheSeedBytes) {
  Result<HybridKeyPair> keys = load_signing_keys({seed("ed", 32, '\x11'), seed("ml", 32, '\x22'), std::nullopt}, kSignKeyWording);
  ASSERT_TRUE(keys) << keys.error().message();
  const HybridKeyPair expected =
      HybridKeyPair::from_seeds(std::vector<std::uint8_t>(32, 0x11), std::vector<std::uint8_t>(32, 0x22)).value();
  EXPECT_EQ(keys->fingerprint_hex(), expected.fingerprint_hex());
}

// Both files are read before either seed is judged, the Ed25519 seed is
// judged first, and each command words the same faults its own way.
TEST_F(SigningKeys, FaultsComeInOrderInEachCommandsWording) {
  const std::string no_ed = missing("no-ed");
  const std::string no_ml = missing("no-ml");
  const std::string ed0 = seed("ed0", 0);
  const std::string ed31 = seed("ed31", 31);
  const std::string ed32 = seed("ed32", 32);
  const std::string ml0 = seed("ml0", 0);
  const std::string ml32 = seed("ml32", 32);
  const std::string ml33 = seed("ml33", 33);
  const std::string enoent = "No such file or directory (os error 2)";
  const std::string ed_31 = "Invalid private key: Ed25519 seed must be 32 bytes, got 31";
  const std::string ml_33 = "Invalid private key: ML-DSA-65 seed must be 32 bytes, got 33";
  const std::string ml_0 = "Invalid private key: ML-DSA-65 seed must be 32 bytes, got 0";
  struct Case {
    const SigningKeyWording* wording;
    std::string ed;
    std::string ml;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {&kRegisterKeyWording, no_ed, no_ml, {"read Ed25519 seed at " + no_ed, "read key at " + no_ed, enoent}},
      {&kRegisterKeyWording, ed31, no_ml, {"read ML-DSA-65 seed at " + no_ml, "read key at " + no_ml, enoent}},
      {&kRegisterKeyWording, ed31, ml33, {"Ed25519 seed parse: " + ed_31, from("--ed25519-seed", ed31)}},
      {&kRegisterKeyWording, ed32, ml33, {"ML-DSA-65 seed parse: " + ml_33, from("--mldsa-secret", ml33)}},
      {&kSignKeyWording, no_ed, ml32, {"read key at " + no_ed, enoent}},
      {&kSignKeyWording, ed31, no_ml, {"read key at " + no_ml, enoent}},
      {&kSignKeyWording, ed31, ml0, {"Ed25519 seed parse: " + ed_31, from("--ed25519-seed", ed31)}},
      {&kSignKeyWording, ed32, ml0, {"ML-DSA-65 seed parse: " + ml_0, from("--mldsa-secret", ml0)}},
      {&kPubkeyKeyWording, ed0, no_ml, {"read key at " + no_ml, enoent}},
      {&kPubkeyKeyWording, ed31, ml33, {"Ed25519 seed: " + ed_31, from("--ed25519-seed", ed31)}},
      {&kPubkeyKeyWording, ed32, ml33, {"ML-DSA-65 seed: " + ml_33, from("--mldsa-secret", ml33)}},
  };
  for (const Case& c : cases) {
    Result<HybridKeyPair> keys = load_signing_keys({c.ed, c.ml, std::nullopt}, *c.wording);
    ASSERT_FALSE(keys) << c.ed << " " << c.ml;
    EXPECT_EQ(keys.error().chain(), c.chain);
  }
}

// A wrong length is the file's real one, not the count read: a public key
// file of 1952 bytes says 1952; a device that never ends says "more than 32".
TEST_F(SigningKeys, AWrongLengthIsTheFilesRealSize) {
  const std::string ml = seed("ml", 32);
  const struct {
    std::string ed;
    std::string got;
  } cases[] = {{seed("mldsa65.pub", 1952), "1952"}, {seed("empty", 0), "0"}, {"/dev/zero", "more than 32"}};
  for (const auto& c : cases) {
    Result<HybridKeyPair> keys = load_signing_keys({c.ed, ml, std::nullopt}, kSignKeyWording);
    ASSERT_FALSE(keys) << c.ed;
    EXPECT_EQ(keys.error().chain(),
              (std::vector<std::string>{
                  "Ed25519 seed parse: Invalid private key: Ed25519 seed must be 32 bytes, got " + c.got,
                  from("--ed25519-seed", c.ed)}));
  }
}

// With a public-key document, keys other than its own are refused, naming the
// half that differs and both fingerprints.
TEST_F(SigningKeys, KeysThatAreNotThoseOfThePubkeyDocumentAreRefused) {
  const std::string ed = seed("ed", 32, '\x11');
  const std::string ml = seed("ml", 32, '\x22');
  const std::string other = seed("other", 32, '\x33');
  const HybridKeyPair pair =
      HybridKeyPair::from_seeds(std::vector<std::uint8_t>(32, 0x11), std::vector<std::uint8_t>(32, 0x22)).value();
  const PublicKeys trusted = make_public_keys(pair.ed25519_public_key(), pair.mldsa65_public_key());
  testing::write_file(dir_ / "ci.pub.json", write_pubkey_document(trusted, "ci-runner-7"));
  const std::string document = dir_ / "ci.pub.json";

  Result<HybridKeyPair> same = load_signing_keys({ed, ml, document}, kSignKeyWording);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->fingerprint_hex(), trusted.fingerprint);

  struct Case {
    std::string ed;
    std::string ml;
    std::string differs;
  };
  const Case cases[] = {
      {other, ml, "the Ed25519 public key differs"},
      {ed, other, "the ML-DSA-65 public key differs"},
      {ml, ed, "both public keys differ"},  // the two files swapped
  };
  for (const Case& c : cases) {
    Result<HybridKeyPair> keys = load_signing_keys({c.ed, c.ml, document}, kRegisterKeyWording);
    ASSERT_FALSE(keys) << c.differs;
    const std::string seeds_give = load_signing_keys({c.ed, c.ml, std::nullopt}, kSignKeyWording).value().fingerprint_hex();
    EXPECT_EQ(keys.error().chain(),
              std::vector<std::string>{"refusing to sign: the seed files do not derive the keys of the pubkey document " +
                                       document + ": " + c.differs + " (seeds: fingerprint " + seeds_give +
                                       "; document: fingerprint " + trusted.fingerprint + ")"});
  }

  // A document that cannot be read or trusted is its own failure.
  Result<HybridKeyPair> missing = load_signing_keys({ed, ml, dir_ / "none.json"}, kSignKeyWording);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read pubkey document at " + (dir_ / "none.json"));
}

}  // namespace
}  // namespace novat
