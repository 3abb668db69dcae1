#include "core/manifest_contribution.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/hybrid_key_pair.h"
#include "core/json/canonical.h"
#include "core/json/reader.h"

namespace novat {
namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "contribution-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> decode(const std::string& text) {
  Result<std::vector<std::uint8_t>> out = base64_decode(text);
  if (!out) throw std::runtime_error(out.error().message());
  return std::move(*out);
}

// SHA-256 straight from OpenSSL's one-shot function, as bare hex.
std::string openssl_sha256_hex(std::string_view data) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return hex_encode(digest);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const std::vector<std::uint8_t> kEdSeed(32, 0x5a);
const std::vector<std::uint8_t> kMlSeed(32, 0xa5);
constexpr std::string_view kGeneratedAt = "2026-12-12T21:00:00.123456789+00:00";
const std::string kManifest = std::string("{\n  \"build_id\": \"release/1.2\",\n  \"generated_at\": \"") +
                              std::string(kGeneratedAt) + "\"\n}";

ContributionInput input_for(std::string manifest = kManifest) {
  return ContributionInput{
      .ed25519_seed = kEdSeed,
      .mldsa65_seed = kMlSeed,
      .key_id = "node-1",
      .target = "x86_64-unknown-linux-gnu",
      .binary_hash = "sha256:00ff",
      .build_id = "release/1.2",
      .binary_version = "1.2.3",
      .manifest_bytes = std::move(manifest),
      .on_behalf_of = "human-key-9",
      .delegation_ref = "grant-42",
  };
}

TEST(OutboxComponent, KeepsSafeAsciiAndReplacesEveryOtherCharacterOnce) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"release/1.2-x86_64-unknown-linux-gnu", "release_1.2-x86_64-unknown-linux-gnu"},
      {"AZaz09-._", "AZaz09-._"},
      {"two words", "two_words"},
      {"caf\xC3\xA9", "caf_"},                 // é, two bytes
      {"\xE2\x82\xAC" "1", "_1"},              // €, three bytes
      {"\xF0\x9F\x98\x80!", "__"},             // U+1F600, four bytes
      {"a\xFF" "b", "a_b"},                    // a stray byte
      {"..", ".."},
      {"", ""},
      {"a\\b:c*d", "a_b_c_d"},
  };
  for (const auto& c : cases) EXPECT_EQ(outbox_component(c.in), c.out) << c.in;
}

TEST(OutboxRoot, NovatHomeThenHomeThenUserProfileThenWorkingDirectory) {
  using Env = OutboxEnvironment;
  const struct {
    Env env;
    std::string_view root;
  } cases[] = {
      {Env{"/tmp/x", "/home/u", "/profile"}, "/tmp/x"},
      {Env{"", "/home/u", "/profile"}, "/home/u/novat"},
      {Env{std::nullopt, "/home/u", std::nullopt}, "/home/u/novat"},
      {Env{std::nullopt, "/home/u/", std::nullopt}, "/home/u/novat"},
      {Env{std::nullopt, "", "/profile"}, "novat"},  // an empty HOME still wins
      {Env{"", std::nullopt, "/profile"}, "/profile/novat"},
      {Env{std::nullopt, std::nullopt, std::nullopt}, "./novat"},
  };
  for (const auto& c : cases) EXPECT_EQ(outbox_root(c.env), c.root);
}

TEST(ContributionPath, FiltersBuildIdAndTargetUnderTheKindFolder) {
  EXPECT_EQ(contribution_path("/tmp/x", "release/1.2", "x86_64-unknown-linux-gnu"),
            "/tmp/x/ceg/outbox/build_manifest_contribution/release_1.2-x86_64-unknown-linux-gnu.json");
  EXPECT_EQ(contribution_path("./novat", "b 1", "t\xC3\xA9"),
            "./novat/ceg/outbox/build_manifest_contribution/b_1-t_.json");
  EXPECT_EQ(contribution_path("/tmp/x/", "b", "t"), "/tmp/x/ceg/outbox/build_manifest_contribution/b-t.json");
}

// The whole file, laid out by hand; the signatures and hash are filled in.
constexpr std::string_view kExpectedFile = R"({
  "schema": "novat.ceg.signed-object.v1",
  "kind": "build_manifest_contribution",
  "key_id": "node-1",
  "created_at": "2026-12-12T21:00:00.123456789+00:00",
  "body": {
    "ed25519_signature_base64": "@ED@",
    "mldsa65_signature_base64": "@ML@",
    "signed_envelope": {
      "attestation_type": "scores",
      "attesting_key_id": "node-1",
      "build": {
        "binary_hash": "sha256:00ff",
        "binary_version": "1.2.3",
        "build_id": "release/1.2",
        "manifest_hash": "@MH@",
        "target": "x86_64-unknown-linux-gnu"
      },
      "delegation_ref": "grant-42",
      "delegation_scope": "infra:attest",
      "dimension": "provenance:build_manifest:x86_64-unknown-linux-gnu",
      "on_behalf_of": "human-key-9",
      "score": 1,
      "signed_at": "2026-12-12T21:00:00.123456789+00:00",
      "subject_key_ids": [
        "release/1.2"
      ]
    }
  }
})";

constexpr std::string_view kExpectedCanonicalBody =
    R"({"attestation_type":"scores","attesting_key_id":"node-1","build":{"binary_hash":"sha256:00ff",)"
    R"("binary_version":"1.2.3","build_id":"release/1.2","manifest_hash":"@MH@",)"
    R"("target":"x86_64-unknown-linux-gnu"},"delegation_ref":"grant-42","delegation_scope":"infra:attest",)"
    R"("dimension":"provenance:build_manifest:x86_64-unknown-linux-gnu","on_behalf_of":"human-key-9",)"
    R"("score":1,"signed_at":"2026-12-12T21:00:00.123456789+00:00","subject_key_ids":["release/1.2"]})";

TEST(WriteContribution, FileHasTheFixedLayoutAndItsEnvelopeVerifiesAfterRecanonicalising) {
  ScratchDir dir;
  Result<std::string> path = write_contribution(input_for(), dir.path());
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir.path() + "/ceg/outbox/build_manifest_contribution/release_1.2-x86_64-unknown-linux-gnu.json");
  const std::string file = read_all(*path);

  Result<json::Value> parsed = json::parse(file);
  ASSERT_TRUE(parsed) << parsed.error().message();
  const json::Value* body = parsed->find("body");
  ASSERT_NE(body, nullptr);
  const std::string ed_b64 = body->find("ed25519_signature_base64")->as_string();
  const std::string ml_b64 = body->find("mldsa65_signature_base64")->as_string();
  const std::string manifest_hash = openssl_sha256_hex(kManifest);

  std::string expected = replace_all(std::string(kExpectedFile), "@ED@", ed_b64);
  expected = replace_all(expected, "@ML@", ml_b64);
  expected = replace_all(expected, "@MH@", manifest_hash);
  EXPECT_EQ(file, expected);  // also: ends with "}" and no line break

  // A verifier's view: canonical text recomputed from the stored envelope.
  Result<std::string> canonical = json::canonical_json(*body->find("signed_envelope"));
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, replace_all(std::string(kExpectedCanonicalBody), "@MH@", manifest_hash));

  const HybridKeyPair keys = *HybridKeyPair::from_seeds(kEdSeed, kMlSeed);
  const std::vector<std::uint8_t> ed = decode(ed_b64);
  const std::vector<std::uint8_t> ml = decode(ml_b64);
  CryptoResult<bool> both = verify_hybrid(keys.ed25519_public_key(), keys.mldsa65_public_key(), bytes(*canonical), ed, ml);
  ASSERT_TRUE(both);
  EXPECT_TRUE(*both);
  CryptoResult<bool> ml_alone = verify_mldsa65(keys.mldsa65_public_key(), bytes(*canonical), ml);
  ASSERT_TRUE(ml_alone);
  EXPECT_FALSE(*ml_alone);

  std::string tampered = *canonical;
  tampered[tampered.find("grant-42")] = 'G';
  CryptoResult<bool> flipped = verify_hybrid(keys.ed25519_public_key(), keys.mldsa65_public_key(), bytes(tampered), ed, ml);
  ASSERT_TRUE(flipped);
  EXPECT_FALSE(*flipped);
}

TEST(SignContribution, ManifestHashIsTheSha256OfEveryManifestByte) {
  std::string changed = kManifest;
  changed[changed.find("release/1.2") + 8] = '3';  // still a JSON object with generated_at
  Result<CegSignedObject> a = sign_contribution(input_for(kManifest));
  Result<CegSignedObject> b = sign_contribution(input_for(changed));
  ASSERT_TRUE(a && b);
  const std::string hash_a = a->signed_envelope.find("build")->find("manifest_hash")->as_string();
  const std::string hash_b = b->signed_envelope.find("build")->find("manifest_hash")->as_string();
  EXPECT_EQ(hash_a, openssl_sha256_hex(kManifest));
  EXPECT_EQ(hash_b, openssl_sha256_hex(changed));
  EXPECT_NE(hash_a, hash_b);
}

TEST(SignContribution, GeneratedAtIsCopiedFromTheManifestCharacterForCharacter) {
  Result<CegSignedObject> object = sign_contribution(input_for(" \n{\"generated_at\":\"2026-01-02T03:04:05+00:00\"}\r\n\t"));
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(object->created_at, "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(object->signed_envelope.find("signed_at")->as_string(), "2026-01-02T03:04:05+00:00");
}

TEST(SignContribution, ManifestWithoutAStringGeneratedAtIsRefused) {
  const std::string_view manifests[] = {
      "",
      "not json",
      "[\"generated_at\"]",
      "\"generated_at\"",
      "{}",
      "{\"generated\":\"x\"}",
      "{\"generated_at\":5}",
      "{\"generated_at\":null}",
      "{\"generated_at\":\"x\"} {}",
  };
  for (std::string_view manifest : manifests) {
    Result<CegSignedObject> object = sign_contribution(input_for(std::string(manifest)));
    ASSERT_FALSE(object) << manifest;
    EXPECT_EQ(object.error().message(), "signed manifest has no generated_at") << manifest;
    EXPECT_EQ(object.error().cause(), nullptr);
  }
}

TEST(SignContribution, MalformedSeedsAreReportedForTheirPipelineHalfEd25519First) {
  const struct {
    std::size_t ed_size;
    std::size_t ml_size;
    std::string_view message;
  } cases[] = {
      {31, 32, "pipeline Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 31"},
      {32, 0, "pipeline ML-DSA-65 seed: Invalid private key: ML-DSA-65 seed must be 32 bytes, got 0"},
      {33, 33, "pipeline Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 33"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> ed(c.ed_size, 1);
    const std::vector<std::uint8_t> ml(c.ml_size, 2);
    ContributionInput input = input_for();
    input.ed25519_seed = ed;
    input.mldsa65_seed = ml;
    Result<CegSignedObject> object = sign_contribution(input);
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().message(), c.message);
  }
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteContribution, ARerunReplacesTheFileAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  Result<std::string> first = write_contribution(input_for(), dir.path());
  ASSERT_TRUE(first);
  const std::string first_text = read_all(*first);
  // Same seeds and generated_at: deterministic signatures, identical file.
  ASSERT_TRUE(write_contribution(input_for(), dir.path()));
  EXPECT_EQ(read_all(*first), first_text);

  Result<std::string> second = write_contribution(
      input_for("{\"build_id\":\"release/1.2\",\"generated_at\":\"2027-01-01T00:00:00+00:00\"}"), dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  const std::string second_text = read_all(*second);
  EXPECT_NE(second_text, first_text);
  EXPECT_NE(second_text.find("\"created_at\": \"2027-01-01T00:00:00+00:00\""), std::string::npos);
  EXPECT_EQ(entries_of(fs::path(*first).parent_path().string()),
            std::vector<std::string>{"release_1.2-x86_64-unknown-linux-gnu.json"});
}

TEST(WriteContribution, OutboxThatCannotBeCreatedGivesTheOsErrorInOneMessage) {
  ScratchDir dir;
  const std::string file = dir.path() + "/plain-file";
  std::ofstream(file) << "x";
  Result<std::string> path = write_contribution(input_for(), file + "/root");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(),
            "write CEG outbox: Integrity check error: CEG outbox io: Not a directory (os error 20)");
  EXPECT_EQ(path.error().cause(), nullptr);
}

TEST(WriteOutboxFile, FailedReplaceRemovesTheTemporaryFile) {
  ScratchDir dir;
  const std::string target = dir.path() + "/out/name.json";
  fs::create_directories(target + "/occupied");  // a non-empty directory where the file should go
  AttestationResult<void> written = write_outbox_file(target, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "Integrity check error: CEG outbox io: Is a directory (os error 21)");
  EXPECT_EQ(entries_of(dir.path() + "/out"), std::vector<std::string>{"name.json"});
}

TEST(WriteOutboxFile, LongNamesStillGetATemporaryFile) {
  ScratchDir dir;
  const std::string name = std::string(250, 'n') + ".json";  // 255 bytes, the most a name may have
  AttestationResult<void> written = write_outbox_file(dir.path() + "/" + name, "{}");
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{name});
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(EmitContribution, PrintsThePathOnStandardErrorOnlyOnSuccess) {
  ScratchDir dir;
  {
    ScopedEnv home("NOVAT_HOME", dir.path());
    ::testing::internal::CaptureStderr();
    Status st = emit_contribution(input_for());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(err, "CC-native manifest Contribution \xE2\x86\x92 " + dir.path() +
                       "/ceg/outbox/build_manifest_contribution/release_1.2-x86_64-unknown-linux-gnu.json\n");
  }
  {
    ScopedEnv home("NOVAT_HOME", dir.path());
    ::testing::internal::CaptureStderr();
    Status st = emit_contribution(input_for("{}"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(st);
  }
}

}  // namespace
}  // namespace novat
