// `verify` run as the built binary against files that `sign`, `generate-keys`
// and `pubkey` wrote: a round trip for every hash source, wrong and swapped
// keys, a pubkey document that lies about its fingerprint, contributions
// tampered with or paired with the wrong manifest, and trees that changed
// after signing. Checks exit status, both streams, and that nothing reaches
// standard output unless every check held.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/manifest/build_manifest.h"
#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "tests/process.h"
#include "tests/support/openssl_reference.h"
#include "tests/support/scratch_files.h"
#include "tests/support/text_edit.h"
#include "core/manifest/manifest_signing.h"
#include "tool/verify/verify_keys.h"
#include "tool/verify/verify_manifest.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

// A key pair made by generate-keys, with its pubkey document.
struct KeyDir {
  // Owns the directory that generate-keys writes into; every path accessor below points inside it,
  // so the files live as long as this KeyDir.
  TempDir dir;
  std::string fingerprint;
  // Runs generate-keys, then pubkey over the new seed and secret, and saves pubkey's standard
  // output as pubkey.json. EXPECT rather than ASSERT records a failed run without leaving the
  // constructor early.
  explicit KeyDir(const std::string& key_id) {
    RunResult r = run_tool({"generate-keys", "--output-dir", dir.path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = run_tool({"pubkey", "--ed25519-seed", seed(), "--mldsa-secret", secret(), "--key-id", key_id});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    write_file(pubkey_json(), r.out);
    // The fingerprint is read back from the document pubkey printed, so manifest_line and the
    // lying-document case can compare against exactly what the tool reports for these keys.
    fingerprint = json::parse(r.out).value().find("fingerprint_sha256")->as_string();
  }
  std::string seed() const { return dir / "ed25519.seed"; }
  std::string secret() const { return dir / "mldsa65.secret"; }
  std::string ed_pub() const { return dir / "ed25519.pub"; }
  std::string ml_pub() const { return dir / "mldsa65.pub"; }
  std::string pubkey_json() const { return dir / "pubkey.json"; }
  // The two interchangeable ways of handing verify these keys: the raw key files, or the pubkey
  // document, which also carries the key id.
  std::vector<std::string> raw_keys() const { return {"--ed25519-pub", ed_pub(), "--mldsa-pub", ml_pub()}; }
  std::vector<std::string> document() const { return {"--pubkey-json", pubkey_json()}; }
};

// Every test shares one KeyDir, so keys are generated once per suite; each test gets its own tmp_
// for manifests and trees.
class VerifyTest : public ::testing::Test {
 protected:
  // The key id "ci-node" must match what sign passes and what manifest_line and contribution_line
  // expect.
  static void SetUpTestSuite() { keys_ = new KeyDir("ci-node"); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // Signs into tmp_/"m.json" with the suite's keys; `extra` picks the source.
  std::string sign(const std::vector<std::string>& extra, const std::string& primitive = "envoy",
                   const RunOptions& options = {}) {
    // Every call writes the same path, so a second sign in one test overwrites the first manifest;
    // a test that needs both must copy the first away before signing again.
    const std::string out = tmp_ / "m.json";
    std::vector<std::string> args = {"sign",           "--primitive",   primitive,         "--build-id",
                                     "b-9",            "--target",      "x86_64-unknown-linux-gnu",
                                     "--binary-version", "2.0.1",       "--ed25519-seed",  keys_->seed(),
                                     "--mldsa-secret", keys_->secret(), "--key-id",        "ci-node",
                                     "-o",             out};
    // The source-selecting arguments go after the fixed ones, so a test can add --binary, --tree,
    // --extras and the like without repeating the build fields.
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run_tool(args, options);
    // The path is returned even if signing failed; the EXPECT has already recorded that failure.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
  }

  static RunResult verify(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> args = {"verify"};
    // The argument groups are joined in order after "verify", so a test can mix a manifest group,
    // a key group and extra flags freely.
    for (const auto& part : parts) args.insert(args.end(), part.begin(), part.end());
    return run_tool(args);
  }

  // With a pubkey document, the line ends by naming it.
  static std::string manifest_line(const std::string& path, const std::string& checks,
                                   const std::string& document = "") {
    // The expected standard output of a successful manifest check. For example, checks = kSigned +
    // ", key id" with a document gives "...signatures, key id; key_id \"ci-node\"; fingerprint
    // <hex>; pubkey document <path>\n". The build and target are fixed by sign.
    return "verified manifest " + path + " (build \"b-9\", target \"x86_64-unknown-linux-gnu\"): " + checks +
           "; key_id \"ci-node\"; fingerprint " + keys_->fingerprint +
           (document.empty() ? "" : "; pubkey document " + document) + "\n";
  }

  // A failure must exit 1, leave standard output empty and print exactly `report` on standard
  // error.
  static void expect_failure(const RunResult& r, const std::string& report) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");  // never a partial result
    EXPECT_EQ(r.err, report);
  }

  // The checks every successful manifest verification reports first, whatever its hash source.
  static constexpr const char* kSigned = "manifest_hash, Ed25519 and ML-DSA-65 signatures";
  static KeyDir* keys_;
  TempDir tmp_;
};

KeyDir* VerifyTest::keys_ = nullptr;

TEST_F(VerifyTest, EveryHashSourceRoundTripsWithEitherFormOfTheKeys) {
  put_file(tmp_ / "app", std::string(200'000, 'x'));
  put_file(tmp_ / "null.json", "null");
  put_file(tmp_ / "extras.json", R"({"z": [1.5, -2], "a": {"c": null}})");
  // A function-level manifest for --manifest-from, with empty signature fields; signing supplies
  // the real ones.
  put_file(tmp_ / "fm.json", R"({"version": "1", "target": "t", "binary_hash": "sha256:)" + std::string(64, 'b') +
                                R"(", "binary_version": "3",
    "generated_at": "2025-01-01T00:00:00Z", "functions": {"0x10": {"name": "f", "offset": 16, "size": 4, "hash": "h"}},
    "manifest_hash": "m", "metadata": {},
    "signature": {"classical": "", "classical_algorithm": "", "pqc": "", "pqc_algorithm": "", "key_id": ""}})");
  put_file(tmp_ / "tree/src/a.c", "int a;");
  put_file(tmp_ / "tree/src/a.o", "obj");
  put_file(tmp_ / "tree/.git/HEAD", "ref");
  put_file(tmp_ / "tree/README", "read me");
  // An extra-hashes entry for a path that is not in the tree; tree mode adds it to the hashed
  // entries.
  put_file(tmp_ / "extra.json", R"({"secret/key": "sha256:)" + std::string(64, 'A') + R"("})");
  const std::string tree = tmp_ / "tree";

  const struct {
    const char* name;
    std::vector<std::string> sign_args;
    std::string primitive;
    std::vector<std::string> verify_args;
    std::string checks;  // those after the signatures
  } cases[] = {
      {"binary", {"--binary", tmp_ / "app"}, "envoy", {"--binary", tmp_ / "app"}, ", binary " + (tmp_ / "app")},
      {"precomputed hash", {"--binary-hash", "operator text"}, "envoy", {}, ""},
      {"extras file", {"--binary-hash", "h", "--extras", tmp_ / "extras.json"}, "envoy", {}, ""},
      {"null extras", {"--binary-hash", "h", "--extras", tmp_ / "null.json"}, "envoy", {}, ""},
      {"other primitive", {"--binary-hash", "h"}, "Gateway \"7\"", {}, ""},
      {"function-level", {"--manifest-from", tmp_ / "fm.json"}, "ledger", {}, ""},
      {"tree",
       {"--tree", tree, "--tree-exempt-dir", ".git", "--tree-exempt-ext", "o", "--tree-extra-hashes-file",
        tmp_ / "extra.json"},
       "optic",
       {"--tree", tree, "--tree-extra-hashes-file", tmp_ / "extra.json"},
       ", tree " + tree + " (3 files)"},
  };
  // Each source is signed and then verified twice, once with raw keys and once with the document.
  // Only the document run adds ", key id", because only the document names a key id to compare.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string manifest = sign(c.sign_args, c.primitive);
    RunResult r = verify({{"--manifest", manifest}, keys_->raw_keys(), c.verify_args});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, manifest_line(manifest, kSigned + c.checks));
    // A pubkey document also holds the key id the manifest names to its own.
    r = verify({{"--manifest", manifest}, keys_->document(), c.verify_args});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, manifest_line(manifest, kSigned + (", key id" + c.checks), keys_->pubkey_json()));
  }
}

TEST_F(VerifyTest, ReindentedManifestStillVerifiesAndATamperedOneDoesNot) {
  put_file(tmp_ / "extras.json", R"({"b": [1, 2], "a": "x"})");
  const std::string manifest = sign({"--binary-hash", "h", "--extras", tmp_ / "extras.json"});
  const std::string text = read_file(manifest);
  std::string wide;
  // Indents every line by four spaces. The manifest still verifies because, as the mismatch report
  // below shows, manifest_hash is taken over a compact form with sorted keys, not over the file's
  // own layout.
  for (char c : text) wide += c == '\n' ? std::string("\n    ") : std::string(1, c);
  write_file(manifest, wide + "\n");
  RunResult r = verify({{"--manifest", manifest}, keys_->raw_keys()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, manifest_line(manifest, kSigned));

  // Changing the extras value changes that compact form from {"a":"x","b":[1,2]} to
  // {"a":"y","b":[1,2]}, so the stored and recomputed hashes differ and both are printed.
  write_file(manifest, replaced(text, "\"x\"", "\"y\""));
  expect_failure(verify({{"--manifest", manifest}, keys_->raw_keys()}),
                 "Error: manifest_hash mismatch: manifest has " + sha256_text(R"({"a":"x","b":[1,2]})") +
                     ", recomputed " + sha256_text(R"({"a":"y","b":[1,2]})") + "\n");
  // The build id lies outside the hashed extras, so manifest_hash still matches; the signatures
  // cover it, and the Ed25519 failure is the one reported.
  write_file(manifest, replaced(text, "\"b-9\"", "\"b-8\""));
  expect_failure(verify({{"--manifest", manifest}, keys_->raw_keys()}), "Error: Ed25519 signature does not verify\n");
  // A second manifest_hash member put in front of the real one. The reader refuses duplicate names
  // and reports the position where the second name starts.
  write_file(manifest, replaced(text, "\"manifest_hash\"", "\"manifest_hash\": \"x\", \"manifest_hash\""));
  expect_failure(verify({{"--manifest", manifest}, keys_->raw_keys()}),
                 "Error: parse manifest at " + manifest +
                     "\n\nCaused by:\n    duplicate member manifest_hash at line 9 column 25\n");
}

TEST_F(VerifyTest, NeitherManifestNorContributionIsAUsageError) {
  // With neither --manifest nor --contribution, the command exits 2 with a usage message, whatever
  // key arguments are given, including none.
  for (const auto& keys : {keys_->document(), keys_->raw_keys(), std::vector<std::string>{}}) {
    RunResult r = verify({keys});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: the following required arguments were not provided:\n"
              "  <--manifest <MANIFEST>|--contribution <CONTRIBUTION>>\n\n"
              "Usage: novat-build-sign verify [OPTIONS]\n\nFor more information, try '--help'.\n");
  }
}

TEST_F(VerifyTest, MissingKeysOrFileIsAnErrorOfTheCommand) {
  // tmp_/m.json was never written here, yet the report is about missing keys, so keys are demanded
  // before the manifest is read.
  expect_failure(verify({{"--manifest", tmp_ / "m.json"}}),
                 "Error: verify needs public keys: --pubkey-json, --trusted-keys, or --ed25519-pub with --mldsa-pub\n");
  expect_failure(verify({{"--manifest", tmp_ / "none.json"}, keys_->raw_keys()}),
                 "Error: read manifest at " + (tmp_ / "none.json") +
                     "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST_F(VerifyTest, WrongSwappedOrMisdescribedKeysFail) {
  const std::string manifest = sign({"--binary-hash", "h"});
  // Same key id, different keys: the key-id check passes, and the first signature checked,
  // Ed25519, fails.
  KeyDir other("ci-node");
  expect_failure(verify({{"--manifest", manifest}, other.raw_keys()}), "Error: Ed25519 signature does not verify\n");
  expect_failure(verify({{"--manifest", manifest}, other.document()}), "Error: Ed25519 signature does not verify\n");

  // The right Ed25519 key beside another ML-DSA-65 key.
  expect_failure(verify({{"--manifest", manifest, "--ed25519-pub", keys_->ed_pub(), "--mldsa-pub", other.ml_pub()}}),
                 "Error: ML-DSA-65 signature does not verify\n");

  // Each file has exactly the size the other flag expects (1952 and 32 bytes), so verify reports a
  // swap rather than two size errors.
  expect_failure(verify({{"--manifest", manifest, "--ed25519-pub", keys_->ml_pub(), "--mldsa-pub", keys_->ed_pub()}}),
                 "Error: key files look swapped: " + keys_->ml_pub() + " holds 1952 bytes and " + keys_->ed_pub() +
                     " holds 32\n");
  // A 32-byte seed passes as an Ed25519 key, so only the ML-DSA-65 file is wrong; since the pair
  // is not 1952 and 32 in reverse, a plain size error is reported, not a swap.
  expect_failure(verify({{"--manifest", manifest, "--ed25519-pub", keys_->seed(), "--mldsa-pub", keys_->ed_pub()}}),
                 "Error: ML-DSA-65 public key at " + keys_->ed_pub() + " must be 1952 bytes, got 32\n");

  // A document whose fingerprint belongs to other keys.
  const std::string lying = tmp_ / "lying.json";
  // Only the fingerprint text is changed, so the keys inside the document stay right. Verify
  // recomputes the fingerprint from those keys and reports both values.
  write_file(lying, replaced(read_file(keys_->pubkey_json()), keys_->fingerprint, other.fingerprint));
  expect_failure(verify({{"--manifest", manifest, "--pubkey-json", lying}}),
                 "Error: pubkey document fingerprint does not match its keys: document has " + other.fingerprint +
                     ", keys give " + keys_->fingerprint + "\n");
}

TEST_F(VerifyTest, KeyIdAndBinaryAreComparedWhenGiven) {
  put_file(tmp_ / "app", "the build");
  const std::string manifest = sign({"--binary", tmp_ / "app"});
  RunResult r = verify({{"--manifest", manifest, "--key-id", "ci-node"}, keys_->raw_keys()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, manifest_line(manifest, std::string(kSigned) + ", key id"));

  expect_failure(verify({{"--manifest", manifest, "--key-id", "ci-other"}, keys_->raw_keys()}),
                 "Error: key id mismatch: manifest names \"ci-node\", expected \"ci-other\"\n");
  // The binary is rewritten after signing; the mismatch report shows the signed hash and the
  // file's current hash.
  put_file(tmp_ / "app", "the build, patched");
  expect_failure(verify({{"--manifest", manifest, "--binary", tmp_ / "app"}, keys_->raw_keys()}),
                 "Error: binary hash mismatch: manifest has " + sha256_text("the build") + ", " +
                     (tmp_ / "app") + " hashes to " + sha256_text("the build, patched") + "\n");
}

// A manifest whose classical signature is the forgery that holds for the
// identity key under every message (R = identity, S = 0), with a
// post-quantum signature over it by the forger's own ML-DSA-65 key: before
// small-order keys were refused, both halves checked out.
TEST_F(VerifyTest, SmallOrderEd25519KeyIsRefusedBeforeAnyCheck) {
  const std::string manifest = sign({"--binary-hash", "h"});
  Result<BuildManifest> m = read_build_manifest(read_file(manifest));
  ASSERT_TRUE(m);
  // Byte 0 = 1 with all others zero encodes the group's identity point, the small-order key the
  // forgery needs.
  ed25519::PublicKey identity{};
  identity[0] = 1;
  // The same byte layout gives R = identity in the first 32 bytes, and S = 0 in the rest.
  ed25519::Signature forged_ed{};
  forged_ed[0] = 1;
  // One fixed seed for both halves, so the forger's ML-DSA-65 key pair is deterministic.
  std::array<std::uint8_t, 32> forger_seed{};
  forger_seed.fill(0x5a);
  const HybridKeyPair forger = HybridKeyPair::from_seeds(forger_seed, forger_seed).value();
  // The ML-DSA-65 signature is made over the signed payload followed by the Ed25519 signature
  // bytes, so the forged classical half is bound into the post-quantum one.
  std::string bound = signed_payload(*m);
  bound.append(forged_ed.begin(), forged_ed.end());
  const std::string text = read_file(manifest);
  // Both base64 signatures in the signed text are replaced; the manifest_hash and every other
  // field stay as signed.
  std::string forged = replaced(text, m->signature.classical, base64_encode(forged_ed));
  forged = replaced(forged, m->signature.pqc,
                    base64_encode(forger.sign_mldsa65(
                        {reinterpret_cast<const std::uint8_t*>(bound.data()), bound.size()})));
  write_file(manifest, forged);

  const std::string ed_pub = tmp_ / "identity.pub";
  const std::string ml_pub = tmp_ / "forger-mldsa65.pub";
  write_file(ed_pub, std::string(identity.begin(), identity.end()));
  const auto& ml = forger.mldsa65_public_key();
  write_file(ml_pub, std::string(ml.begin(), ml.end()));
  // The document gets the fingerprint computed from its own keys, so it passes the fingerprint
  // check and the small-order key is the only reason left to refuse it.
  const PublicKeys keys = make_public_keys(identity, ml);
  const std::string document = tmp_ / "forger.pub.json";
  write_file(document, R"({"ed25519_pubkey_b64": ")" + base64_encode(identity) + R"(", "ml_dsa_65_pubkey_b64": ")" +
                           base64_encode(ml) + R"(", "fingerprint_sha256": ")" + keys.fingerprint + R"("})");

  // The same error for a manifest that does not exist shows that the key is refused before the
  // manifest is read.
  for (const std::string& path : {manifest, tmp_ / "none.json"}) {
    SCOPED_TRACE(path);
    expect_failure(verify({{"--manifest", path, "--ed25519-pub", ed_pub, "--mldsa-pub", ml_pub}}),
                   "Error: Ed25519 public key at " + ed_pub + " is a point of small order\n");
    expect_failure(verify({{"--manifest", path, "--pubkey-json", document}}),
                   "Error: parse pubkey document at " + document +
                       "\n\nCaused by:\n    Ed25519 public key is a point of small order\n");
  }
}

// " at line {} column {}" for the byte at `offset` of `text`, as the JSON
// reader counts them.
std::string position(const std::string& text, std::size_t offset) {
  const std::string before = text.substr(0, offset);
  const std::size_t last_break = before.rfind('\n');
  const std::size_t column = last_break == std::string::npos ? offset + 1 : offset - last_break;
  return " at line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + " column " +
         std::to_string(column);
}

// Edits that leave the signed bytes as they were for a reader that keeps the
// last of two equal names or rounds a long integer, and so verified, but mean
// something else to other readers.
TEST_F(VerifyTest, DuplicateNamesAndInexactIntegersAnywhereAreRefusedNamingThem) {
  RunOptions options;
  // Pointing NOVAT_HOME into tmp_ makes sign write the contribution under tmp_/home, at the outbox
  // path read below.
  options.env["NOVAT_HOME"] = tmp_ / "home";
  // n is the double nearest 2^64; the integer case later replaces its printed form with 2^64 + 1,
  // which rounds to the same double.
  put_file(tmp_ / "extras.json", R"({"a": 1, "files": {"src/a.c": "h"}, "n": 1.8446744073709552e19})");
  const std::string manifest = sign({"--binary-hash", "h", "--extras", tmp_ / "extras.json", "--on-behalf-of",
                                     "human-9", "--delegation-ref", "grant-1"},
                                    "envoy", options);
  const std::string contribution = tmp_ / "home/ceg/outbox/build_manifest_contribution/b-9-x86_64-unknown-linux-gnu.json";
  const std::string text = read_file(manifest);
  const std::string object = read_file(contribution);
  const std::string document = read_file(keys_->pubkey_json());
  // The unedited manifest, contribution and document must verify together first, so each failure
  // below comes from its edit alone.
  ASSERT_EQ(verify({{"--manifest", manifest, "--contribution", contribution}, keys_->document()}).exit_code, 0);

  const struct {
    const char* what;
    const std::string& original;
    std::string from;
    std::string to;
    std::string fault;  // names the member; `at` is where the second name or the number starts
    std::string at;
  } cases[] = {
      {"extras member twice", text, "\"a\": 1", "\"a\": 999, \"a\": 1", "duplicate member extras.a", "\"a\": 1"},
      {"file path twice", text, "\"src/a.c\": \"h\"", "\"src/a.c\": \"forged\", \"src/a.c\": \"h\"",
       R"(duplicate member extras.files["src/a.c"])", "\"src/a.c\": \"h\""},
      {"top-level member twice, spelled with an escape", text, "\"build_id\"", "\"build_\\u0069d\": \"b-1\", \"build_id\"",
       "duplicate member build_id", "\"build_id\""},
      {"integer beyond 64 bits", text, "1.8446744073709552e+19", "18446744073709551617",
       "integer beyond the 64-bit range in extras.n", "18446744073709551617"},
      {"envelope member twice", object, "\"on_behalf_of\": \"human-9\"",
       "\"on_behalf_of\": \"human-1\", \"on_behalf_of\": \"human-9\"", "duplicate member body.signed_envelope.on_behalf_of",
       "\"on_behalf_of\": \"human-9\""},
      {"unknown pubkey document member twice", document, "\"key_id\"", "\"key_id\": \"x\", \"key_id\"",
       "duplicate member key_id", "\"key_id\": \"ci"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string edited = replaced(c.original, c.from, c.to);
    // The search starts where the inserted text begins, so it skips the first name. In "\"a\":
    // 999, \"a\": 1", the pattern "\"a\": 1" does not match at the first "a" and is found at the
    // second.
    const std::size_t at = edited.find(c.at, edited.find(c.to));
    const std::string fault = c.fault + position(edited, at);
    // `original` is a reference to one of the three texts, so its address decides which file the
    // edit goes to and how verify is called.
    if (&c.original == &text) {
      write_file(manifest, edited);
      expect_failure(verify({{"--manifest", manifest}, keys_->raw_keys()}),
                     "Error: parse manifest at " + manifest + "\n\nCaused by:\n    " + fault + "\n");
      // Restoring the signed text keeps every later case starting from a manifest that verifies.
      write_file(manifest, text);
    } else if (&c.original == &object) {
      write_file(contribution, edited);
      expect_failure(verify({{"--contribution", contribution}, keys_->raw_keys()}),
                     "Error: parse contribution at " + contribution + "\n\nCaused by:\n    " + fault + "\n");
      write_file(contribution, object);
    } else {
      // The edited document goes to its own path, so the suite's pubkey.json is left as
      // generate-keys and pubkey wrote it.
      const std::string path = tmp_ / "pubkey.json";
      write_file(path, edited);
      expect_failure(verify({{"--manifest", manifest, "--pubkey-json", path}}),
                     "Error: parse pubkey document at " + path + "\n\nCaused by:\n    " + fault + "\n");
    }
  }
}

// Members no reader here knows are checked for their syntax alone, even
// where the value could not be held.
TEST_F(VerifyTest, UnknownMembersWithUnholdableValuesStillVerify) {
  const std::string manifest = sign({"--binary-hash", "h"});
  const std::string text = read_file(manifest);
  write_file(manifest, replaced(text, "\"build_id\"", "\"comment\": 1e400, \"note\": [\"\\ud800\"], \"build_id\""));
  RunResult r = verify({{"--manifest", manifest}, keys_->raw_keys()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, manifest_line(manifest, kSigned));
}

TEST_F(VerifyTest, TextThatIsNotJsonIsReportedAtItsSyntaxFault) {
  const std::string path = tmp_ / "m.json";
  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {"nope", "expected ident at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"[nope]", "expected ident at line 1 column 3"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    expect_failure(verify({{"--manifest", path}, keys_->raw_keys()}),
                   "Error: parse manifest at " + path + "\n\nCaused by:\n    " + c.fault + "\n");
  }
}

// Extras nested as deep as the reader of an extras file allows: the manifest
// and its contribution are written, and both verify.
TEST_F(VerifyTest, ExtrasAtTheDeepestNestingSignAndVerify) {
  RunOptions options;
  options.env["NOVAT_HOME"] = tmp_ / "home";
  // 128 nested arrays: the deepest nesting the extras reader accepts, as the test's name and
  // comment state.
  put_file(tmp_ / "deep.json", std::string(128, '[') + std::string(128, ']'));
  const std::string manifest =
      sign({"--binary-hash", "h", "--extras", tmp_ / "deep.json", "--on-behalf-of", "human-9", "--delegation-ref",
            "grant-1"},
           "envoy", options);
  const std::string contribution = tmp_ / "home/ceg/outbox/build_manifest_contribution/b-9-x86_64-unknown-linux-gnu.json";
  RunResult r = verify({{"--manifest", manifest, "--contribution", contribution}, keys_->document()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

std::string contribution_line(const std::string& path, const std::string& checks, const std::string& fingerprint,
                              const std::string& document = "") {
  // Like manifest_line, but the fingerprint is passed in, and the line starts "verified
  // contribution".
  return "verified contribution " + path + " (build \"b-9\", target \"x86_64-unknown-linux-gnu\"): " + checks +
         "; key_id \"ci-node\"; fingerprint " + fingerprint +
         (document.empty() ? "" : "; pubkey document " + document) + "\n";
}

TEST_F(VerifyTest, ContributionVerifiesAloneAndWithItsManifest) {
  RunOptions options;
  options.env["NOVAT_HOME"] = tmp_ / "home";
  const std::string manifest =
      sign({"--binary-hash", "h", "--on-behalf-of", "human-9", "--delegation-ref", "grant-1"}, "envoy", options);
  const std::string contribution = tmp_ / "home/ceg/outbox/build_manifest_contribution/b-9-x86_64-unknown-linux-gnu.json";

  // A contribution alone verifies with a document; the key-id check comes from the document.
  RunResult r = verify({{"--contribution", contribution}, keys_->document()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, contribution_line(contribution, "Ed25519 and ML-DSA-65 signatures, key id", keys_->fingerprint,
                                     keys_->pubkey_json()));

  r = verify({{"--manifest", manifest, "--contribution", contribution, "--key-id", "ci-node"}, keys_->raw_keys()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // With both objects, the manifest line comes first. The contribution line adds "manifest
  // <path>", meaning the contribution was matched against that manifest.
  EXPECT_EQ(r.out, manifest_line(manifest, std::string(kSigned) + ", key id") +
                       contribution_line(contribution,
                                         "Ed25519 and ML-DSA-65 signatures, key id, manifest " + manifest,
                                         keys_->fingerprint));
  EXPECT_EQ(r.err, "");
}

TEST_F(VerifyTest, TamperedContributionOrAnotherManifestFails) {
  RunOptions options;
  options.env["NOVAT_HOME"] = tmp_ / "home";
  const std::vector<std::string> args = {"--binary-hash", "h", "--on-behalf-of", "human-9", "--delegation-ref",
                                         "grant-1"};
  const std::string first = tmp_ / "first.json";
  // The first manifest is copied away before the second sign overwrites m.json.
  fs::copy_file(sign(args, "envoy", options), first);
  // Signing the same build again replaces the outbox file, which now speaks
  // about the second manifest.
  const std::string second = sign(args, "envoy", options);
  const std::string contribution = tmp_ / "home/ceg/outbox/build_manifest_contribution/b-9-x86_64-unknown-linux-gnu.json";
  expect_failure(verify({{"--manifest", first, "--contribution", contribution}, keys_->raw_keys()}),
                 "Error: contribution: build.manifest_hash mismatch: contribution has " +
                     sha256_text(read_file(second)).substr(7) + ", manifest file hashes to " +
                     sha256_text(read_file(first)).substr(7) + "\n");

  // Each edit is applied to the pristine text. Signed fields fail at Ed25519; a changed schema is
  // reported before any signature; an outer key_id is compared with the signed attesting_key_id;
  // and renaming "body" fails at parse.
  const std::string original = read_file(contribution);
  const struct {
    std::string from;
    std::string to;
    std::string report;
  } cases[] = {
      {"human-9", "human-8", "Error: contribution: Ed25519 signature does not verify\n"},
      {"\"score\": 1", "\"score\": 10", "Error: contribution: Ed25519 signature does not verify\n"},
      {"v1\"", "v2\"",
       "Error: contribution: schema is \"novat.ceg.signed-object.v2\", expected \"novat.ceg.signed-object.v1\"\n"},
      {"\"key_id\": \"ci-node\"", "\"key_id\": \"ci-other\"",
       "Error: contribution: key_id \"ci-other\" differs from the signed attesting_key_id \"ci-node\"\n"},
      {"\"body\"", "\"Body\"",
       "Error: parse contribution at " + contribution + "\n\nCaused by:\n    missing field `body` at line 30 column 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    write_file(contribution, replaced(original, c.from, c.to));
    expect_failure(verify({{"--contribution", contribution}, keys_->raw_keys()}), c.report);
  }

  write_file(contribution, original);
  // Another key pair under the same key id passes the key-id check and fails at the signature.
  KeyDir other("ci-node");
  expect_failure(verify({{"--contribution", contribution}, other.document()}),
                 "Error: contribution: Ed25519 signature does not verify\n");
  expect_failure(verify({{"--contribution", contribution, "--key-id", "ci-other"}, keys_->document()}),
                 "Error: contribution: key id mismatch: contribution names \"ci-node\", expected \"ci-other\"\n");
}

// The tree hash from its definition: "path:hash\n" for each entry in byte order.
TEST_F(VerifyTest, TreeChangedAddedAndRemovedFilesAreListed) {
  const std::string tree = tmp_ / "tree";
  put_file(tree + "/a.txt", "a");
  put_file(tree + "/b/c.txt", "c");
  put_file(tree + "/d.txt", "d");
  const std::string manifest = sign({"--tree", tree});
  RunResult r = verify({{"--manifest", manifest, "--tree", tree}, keys_->raw_keys()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, manifest_line(manifest, std::string(kSigned) + ", tree " + tree + " (3 files)"));

  put_file(tree + "/a.txt", "A");
  put_file(tree + "/e.txt", "e");
  fs::remove(tree + "/d.txt");
  // The expected hash of the tree as it is now, after one change, one addition and one removal; it
  // appears in the walk report that precedes the error.
  const std::string walked = reference_tree_hash({{"a.txt", sha256_text("A")}, {"b/c.txt", sha256_text("c")},
                                           {"e.txt", sha256_text("e")}});
  expect_failure(verify({{"--manifest", manifest, "--tree", tree}, keys_->raw_keys()}),
                 "File-tree mode: walked " + tree + ", hashed 3 files, tree_hash = " + walked +
                     "\nError: tree differs from manifest: 1 changed, 1 added, 1 removed\n\nCaused by:\n"
                     "    changed: a.txt\n    added: e.txt\n    removed: d.txt\n"
                     "    (entries only in the manifest may have come from an extra-hashes file at signing; pass it "
                     "with --tree-extra-hashes-file)\n");
}

TEST_F(VerifyTest, TreeSignedWithExtraHashesNeedsThemAgain) {
  const std::string tree = tmp_ / "tree";
  put_file(tree + "/a.txt", "a");
  put_file(tmp_ / "extra.json", R"({"vault/token": "sha256:)" + std::string(64, 'f') + R"("})");
  const std::string manifest = sign({"--tree", tree, "--tree-extra-hashes-file", tmp_ / "extra.json"});
  // Without the extras file, the extra entry is found only in the manifest and is listed as
  // removed. find is used because the walk line comes first on the stream.
  RunResult r = verify({{"--manifest", manifest, "--tree", tree}, keys_->raw_keys()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: tree differs from manifest: 1 removed\n\nCaused by:\n    removed: vault/token\n"),
            std::string::npos)
      << r.err;

  // A missing extras file fails the re-walk, and the read error is nested under it as cause 1.
  r = verify({{"--manifest", manifest, "--tree", tree, "--tree-extra-hashes-file", tmp_ / "none.json"},
              keys_->raw_keys()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: re-walk tree " + tree + "\n\nCaused by:\n    0: read extra hashes file at " +
                       (tmp_ / "none.json") + "\n    1: No such file or directory (os error 2)\n");

  // A manifest without file-tree extras has nothing to re-walk by.
  const std::string plain = sign({"--binary-hash", "h"});
  // A manifest signed from a precomputed hash holds no tree data to repeat the walk with.
  expect_failure(verify({{"--manifest", plain, "--tree", tree}, keys_->raw_keys()}),
                 "Error: manifest has no extras to re-walk the tree with\n");
}

}  // namespace
}  // namespace novat::testing
