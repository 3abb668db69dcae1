// `verify` as the built binary runs it, on manifests a key holder signed with
// fields `sign` never writes: the signatures hold, and the manifest still
// fails, on its own "form" check, whichever way its text was read (the one
// pass over a document as sign writes it, or the reading by value of any
// other layout).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/manifest/build_manifest.h"
#include "core/manifest/manifest_payload.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/support/text_edit.h"

namespace novat::testing {
namespace {

const HybridKeyPair& signer() {
  static const HybridKeyPair pair = [] {
    std::array<std::uint8_t, 32> ed{};
    std::array<std::uint8_t, 32> ml{};
    ed.fill(3);
    ml.fill(4);
    return HybridKeyPair::from_seeds(ed, ml).value();
  }();
  return pair;
}

// A manifest as sign lays it out, with `change` made to its fields before its
// hash and signatures are made, so that both hold.
std::string signed_manifest(const std::function<void(BuildManifest&)>& change) {
  BuildManifest m;
  m.manifest_schema_version = std::string(kManifestSchemaVersion);
  m.primitive = primitive_from_text("envoy");
  m.build_id = "b-1";
  m.target = "x86_64";
  m.binary_hash = "sha256:" + std::string(64, 'e');
  m.binary_version = "1.0";
  m.generated_at = "2025-03-14T09:26:53.500+00:00";
  change(m);
  m.manifest_hash = compute_manifest_hash(m.binary_hash, m.extras);
  const HybridSignature sig = signer().sign(signed_payload(m)).value();
  m.signature = {.classical = base64_encode(sig.ed25519),
                 .classical_algorithm = std::string(kClassicalAlgorithm),
                 .pqc = base64_encode(sig.ml_dsa_65),
                 .pqc_algorithm = std::string(kPqcAlgorithm),
                 .key_id = "ci-holder"};
  return write_signed_manifest(m);
}

TEST(VerifyForm, SignedFieldsNotInSignsFormFailTheirOwnCheckOnEitherRoad) {
  TempDir dir;
  const auto& ed = signer().ed25519_public_key();
  const auto& ml = signer().mldsa65_public_key();
  write_file(dir / "ed25519.pub", std::string(ed.begin(), ed.end()));
  write_file(dir / "mldsa65.pub", std::string(ml.begin(), ml.end()));
  const std::string path = dir / "m.json";
  const auto verify = [&](bool json) {
    std::vector<std::string> args{"verify", "--manifest", path, "--ed25519-pub", dir / "ed25519.pub",
                                  "--mldsa-pub", dir / "mldsa65.pub"};
    if (json) args.push_back("--json");
    return run_tool(args);
  };
  struct Case {
    const char* name;
    std::function<void(BuildManifest&)> change;
    std::string fault;  // empty: verifies
  };
  const std::vector<Case> cases{
      {"as sign writes it", [](BuildManifest&) {}, ""},
      {"a schema this verify does not know", [](BuildManifest& m) { m.manifest_schema_version = "2.0"; },
       "manifest_schema_version is \"2.0\", and the only schema this verify knows is \"1.0\""},
      {"a signing time sign never writes", [](BuildManifest& m) { m.generated_at = "yesterday"; },
       "generated_at is \"yesterday\", not a UTC time as sign writes it (like \"2025-03-14T09:26:53.500+00:00\")"},
      {"an empty binary hash", [](BuildManifest& m) { m.binary_hash = ""; }, "binary_hash is empty"},
  };
  for (const Case& c : cases) {
    const std::string text = signed_manifest(c.change);
    // The second layout has a member the one-pass reading does not take, so
    // the manifest is read by value.
    for (const std::string& layout : {text, replaced(text, "\"build_id\"", "\"comment\": 1, \"build_id\"")}) {
      SCOPED_TRACE(std::string(c.name) + (layout == text ? " (as written)" : " (read by value)"));
      write_file(path, layout);
      RunResult r = verify(false);
      if (c.fault.empty()) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + c.fault + "\n");
      r = verify(true);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.out.find(R"("checks":["signatures"])"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(R"("failed_check":"form")"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace novat::testing
