/*
 * Tests that pin the exact bytes of every payload for a two-target plan, so any change of member
 * order, escaping or optional handling fails here. They also check that a build signature verifies
 * by the bound hybrid rule, that it is the same for the same seeds, and that one changed byte
 * breaks both halves. fixed_keys, decode and as_bytes are helpers for the signature test.
 */
#include "tool/register/registry_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/base64.h"
#include "core/json/reader.h"

namespace novat::registry {
namespace {

// "core" is listed twice to show that modules are kept as given; no source or notes are set.
cli::Register base_args() {
  cli::Register args;
  args.project = "novat-envoy";
  args.binary_version = "2.7.10";
  args.build_id = "b-1";
  args.modules = {"core", "core", "net"};
  args.key_id = "ci-7";
  return args;
}

// Targets are added as b then a, so sorted output is distinguishable from insertion order. Index 0
// is a file tree with two files; index 1 has a default FileManifestInfo, which has count 0 and no
// tree.
RegistrationPlan two_target_plan() {
  RegistrationPlan plan;
  RegisterTarget b;
  b.name = "b";
  b.manifest.binary_hash = "sha256:bb";
  RegisterTarget a;
  a.name = "a";
  a.manifest.binary_hash = "sha256:aa";
  plan.targets.push_back(std::move(b));
  plan.targets.push_back(std::move(a));
  plan.binaries = binaries_map(plan.targets);
  plan.build_hash = "sha256:build";
  FileManifestInfo tree;
  tree.file_manifest_count = 2;
  // The "é" key (UTF-8 bytes C3 A9) sorts after "z" (7A) by bytes, so the row lists "z" first.
  tree.file_manifest_json = *json::parse(R"({"files":{"\u00e9":"sha256:1","z":"sha256:2"}})");
  tree.file_manifest_hash = "sha256:fm";
  plan.file_manifests = {tree, FileManifestInfo{}};
  return plan;
}

TEST(RegistryPayloads, CanonicalBuildHasTheSevenMembersInTheirOrder) {
  const cli::Register args = base_args();
  const RegistrationPlan plan = two_target_plan();
  EXPECT_EQ(canonical_build_bytes(args, plan, 0),
            R"({"project":"novat-envoy","version":"2.7.10","target":"b","build_hash":"sha256:build",)"
            R"("build_id":"b-1","modules":["core","core","net"],"file_manifest_count":2})");
  EXPECT_EQ(canonical_build_bytes(args, plan, 1),
            R"({"project":"novat-envoy","version":"2.7.10","target":"a","build_hash":"sha256:build",)"
            R"("build_id":"b-1","modules":["core","core","net"],"file_manifest_count":0})");
}

// Source and notes must not change the signed bytes, so the signature covers only the seven head
// members.
TEST(RegistryPayloads, CanonicalBuildNeverCarriesSourceNotesOrFileManifestHash) {
  cli::Register args = base_args();
  args.source_repo = "https://example.invalid/r";
  args.source_commit = "abc";
  args.notes = "n";
  const RegistrationPlan plan = two_target_plan();
  EXPECT_EQ(canonical_build_bytes(args, plan, 0), canonical_build_bytes(base_args(), plan, 0));
}

TEST(RegistryPayloads, StringsUseTheSharedEscapes) {
  cli::Register args = base_args();
  args.project = "q\"\\\t\x1f\xC3\xA9/";
  args.modules = {};
  const RegistrationPlan plan = two_target_plan();
  EXPECT_EQ(canonical_build_bytes(args, plan, 1),
            "{\"project\":\"q\\\"\\\\\\t\\u001f\xC3\xA9/\",\"version\":\"2.7.10\",\"target\":\"a\","
            "\"build_hash\":\"sha256:build\",\"build_id\":\"b-1\",\"modules\":[],\"file_manifest_count\":0}");
}

// Index 1 is not a file tree and has no source or notes, so the signature members follow
// file_manifest_count directly.
TEST(RegistryPayloads, BuildsRowLeavesOptionalMembersOut) {
  const cli::Register args = base_args();
  const RegistrationPlan plan = two_target_plan();
  const BuildSignature sig{.classical = "C", .pqc = "P"};
  EXPECT_EQ(builds_row_bytes(args, plan, 1, sig),
            R"({"project":"novat-envoy","version":"2.7.10","target":"a","build_hash":"sha256:build",)"
            R"("build_id":"b-1","modules":["core","core","net"],"file_manifest_count":0,)"
            R"("signature_classical":"C","signature_pqc":"P","signature_key_id":"ci-7"})");
}

TEST(RegistryPayloads, BuildsRowOfAFileTreeTargetWithEveryOptionalMember) {
  cli::Register args = base_args();
  args.source_repo = "https://example.invalid/r";
  args.source_commit = "abc";
  // notes set to "" is written as "notes":"", unlike the empty source strings, which are left out.
  args.notes = "";
  const RegistrationPlan plan = two_target_plan();
  const BuildSignature sig{.classical = "C", .pqc = "P"};
  const std::string row = builds_row_bytes(args, plan, 0, sig);
  EXPECT_EQ(row,
            R"({"project":"novat-envoy","version":"2.7.10","target":"b","build_hash":"sha256:build",)"
            R"("build_id":"b-1","modules":["core","core","net"],"file_manifest_count":2,)"
            R"("file_manifest_hash":"sha256:fm","file_manifest_json":{"files":{"z":"sha256:2",")"
            "\xC3\xA9"
            R"(":"sha256:1"}},"source_repo":"https://example.invalid/r","source_commit":"abc","notes":"",)"
            R"("signature_classical":"C","signature_pqc":"P","signature_key_id":"ci-7"})");
  // The row begins with the signed record's members, byte for byte.
  const std::string canonical = canonical_build_bytes(args, plan, 0);
  // Every byte but the last must match, because the canonical record's closing "}" is where the
  // row continues with ",".
  EXPECT_EQ(row.substr(0, canonical.size() - 1), canonical.substr(0, canonical.size() - 1));
}

// Leaving out an empty source_repo must not disturb the next member: source_commit still sits
// right before the signature members.
TEST(RegistryPayloads, EmptySourceRepoAndCommitAreLeftOut) {
  cli::Register args = base_args();
  args.source_repo = "";
  args.source_commit = "c";
  const std::string row = builds_row_bytes(args, two_target_plan(), 1, {.classical = "C", .pqc = "P"});
  EXPECT_EQ(row.find("source_repo"), std::string::npos);
  EXPECT_NE(row.find(R"(,"source_commit":"c","signature_classical")"), std::string::npos);
}

TEST(RegistryPayloads, BinaryManifestPayloadListsBinariesByName) {
  cli::Register args = base_args();
  const RegistrationPlan plan = two_target_plan();
  // The half second of nanos appears as ".500" in generated_at.
  const UtcTime t{.seconds = 1741944413, .nanos = 500000000};
  EXPECT_EQ(binary_manifest_payload_bytes(args, plan, t),
            R"({"project":"novat-envoy","version":"2.7.10","binaries":{"a":"sha256:aa","b":"sha256:bb"},)"
            R"("generated_at":"2025-03-14T09:26:53.500+00:00"})");
  args.notes = "first cut";
  EXPECT_EQ(binary_manifest_payload_bytes(args, plan, t),
            R"({"project":"novat-envoy","version":"2.7.10","binaries":{"a":"sha256:aa","b":"sha256:bb"},)"
            R"("generated_at":"2025-03-14T09:26:53.500+00:00","notes":"first cut"})");
}

// The current time cannot be pinned, so only the UTC offset and the century prefix are checked.
TEST(RegistryPayloads, BinaryManifestPayloadTakesTheTimeWhenPrepared) {
  const std::string body = binary_manifest_payload_bytes(base_args(), two_target_plan());
  Result<json::Value> v = json::parse(body);
  ASSERT_TRUE(v.has_value());
  const std::string& at = v->find("generated_at")->as_string();
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  EXPECT_TRUE(at.starts_with("20")) << at;
}

// Seeds made of 32 copies of one byte give key pairs that can be rebuilt in a later call.
HybridKeyPair fixed_keys(std::uint8_t ed_byte, std::uint8_t ml_byte) {
  const std::vector<std::uint8_t> ed(32, ed_byte);
  const std::vector<std::uint8_t> ml(32, ml_byte);
  return std::move(*HybridKeyPair::from_seeds(ed, ml));
}

// On a failed decode the EXPECT records the failure and the empty vector lets the test go on.
std::vector<std::uint8_t> decode(const std::string& text) {
  Result<std::vector<std::uint8_t>> bytes = base64_decode(text);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Views the string's bytes as unsigned, for the verify functions.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(RegistryPayloads, BuildSignatureVerifiesByTheBoundRuleAndIsDeterministic) {
  const HybridKeyPair keys = fixed_keys(1, 2);
  const std::string m = canonical_build_bytes(base_args(), two_target_plan(), 0);
  Result<BuildSignature> sig = sign_canonical_build(keys, m);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->classical.size(), 88u);
  EXPECT_EQ(sig->pqc.size(), 4412u);
  const auto s1 = decode(sig->classical);
  const auto s2 = decode(sig->pqc);
  EXPECT_TRUE(verify_hybrid(keys.ed25519_public_key(), keys.mldsa65_public_key(), as_bytes(m), s1, s2));

  // A second key pair rebuilt from the same seeds must give identical Base64 text, which shows the
  // signing is deterministic.
  Result<BuildSignature> again = sign_canonical_build(fixed_keys(1, 2), m);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->classical, sig->classical);
  EXPECT_EQ(again->pqc, sig->pqc);

  // One flipped byte of the record breaks both halves.
  std::string flipped = m;
  // Byte 10 is the ":" after "project", and flipping its low bit turns it into ";".
  flipped[10] ^= 1;
  auto ed_ok = verify_ed25519(keys.ed25519_public_key(), as_bytes(flipped), s1);
  ASSERT_TRUE(ed_ok.has_value());
  EXPECT_FALSE(*ed_ok);
  // ML-DSA-65 is checked over the changed record with S1 appended, as the bound rule signs it, so
  // it fails only because the record changed.
  std::string bound = flipped + std::string(s1.begin(), s1.end());
  auto ml_ok = verify_mldsa65(keys.mldsa65_public_key(), as_bytes(bound), s2);
  ASSERT_TRUE(ml_ok.has_value());
  EXPECT_FALSE(*ml_ok);
}

}  // namespace
}  // namespace novat::registry
