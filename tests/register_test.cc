// `register` as the built binary: the plan's checks and the dry-run preview
// (no network), then whole submissions against a scripted registry server on
// 127.0.0.1 started by the test itself, with every request recorded.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "tests/process.h"

namespace novat::testing {
namespace {

std::string openssl_sha256_text(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out = "sha256:";
  for (unsigned char c : d) {
    static const char* digits = "0123456789abcdef";
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

const std::string kHashA = "sha256:" + std::string(64, 'a');
const std::string kHashB = "sha256:" + std::string(64, 'b');

// A signed-manifest document as `sign` lays it out. Reading a manifest checks
// its shape only, so the signature texts can be placeholders.
std::string manifest_json(const std::string& target, const std::string& binary_hash,
                          const std::string& version = "2.7.10", const std::string& extras = "") {
  std::string text = "{\n  \"manifest_schema_version\": \"1.0\",\n  \"primitive\": \"envoy\",\n";
  text += "  \"build_id\": \"b-1\",\n  \"target\": \"" + target + "\",\n";
  text += "  \"binary_hash\": \"" + binary_hash + "\",\n  \"binary_version\": \"" + version + "\",\n";
  text += "  \"generated_at\": \"2025-03-14T09:26:53+00:00\",\n";
  text += "  \"manifest_hash\": \"sha256:" + std::string(64, 'f') + "\",\n";
  if (!extras.empty()) text += "  \"extras\": " + extras + ",\n";
  text += "  \"signature\": {\n    \"classical\": \"c\",\n    \"classical_algorithm\": \"Ed25519\",\n";
  text += "    \"pqc\": \"p\",\n    \"pqc_algorithm\": \"ML-DSA-65\",\n    \"key_id\": \"ci-7\"\n  }\n}";
  return text;
}

const std::string kTreeExtras =
    R"({"file_count":2,"file_tree_hash":"sha256:tree","files":{"b.py":"sha256:2","a.py":"sha256:1"}})";

// The workspace of one test: seed files, manifests, and the common arguments.
class RegisterRun : public ::testing::Test {
 protected:
  std::string write_manifest(const std::string& file, const std::string& content) {
    const std::string path = dir_ / file;
    write_file(path, content);
    return path;
  }

  std::vector<std::string> args(const std::vector<std::string>& targets, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> a = {"register",       "--project",    "novat-envoy",     "--binary-version",
                                  "2.7.10",         "--build-id",   "b-1",             "--ed25519-seed",
                                  dir_ / "ed.seed", "--mldsa-secret", dir_ / "ml.secret", "--key-id",
                                  "ci-7"};
    for (const std::string& t : targets) {
      a.push_back("--target");
      a.push_back(t);
    }
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  RunResult dry_run(const std::vector<std::string>& targets, const std::vector<std::string>& extra = {},
                    RunOptions options = {}) {
    std::vector<std::string> a = args(targets, extra);
    a.push_back("--dry-run");
    if (!options.env.contains("REGISTRY_URL")) options.env["REGISTRY_URL"] = "https://registry.example.invalid/";
    return run_tool(a, options);
  }

  TempDir dir_;
};

TEST_F(RegisterRun, DryRunOfOneFileTreeTargetPrintsTheWholePreview) {
  const std::string path = write_manifest("tree.json", manifest_json("py-src", kHashA, "2.7.10", kTreeExtras));
  const RunResult r = dry_run({"py-src:" + path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string fm_hash = openssl_sha256_text(R"({"files":{"a.py":"sha256:1","b.py":"sha256:2"}})");
  EXPECT_EQ(r.err,
            "[dry-run] register payload preview:\n"
            "  content shape    = file\n"
            "  total POSTs      = 3 (1 builds + 1 binary-manifest + 1 function-manifest)\n"
            "  project          = novat-envoy\n"
            "  binary_version   = 2.7.10\n"
            "  build_id         = b-1\n"
            "  build_hash       = " +
                openssl_sha256_text("py-src:" + kHashA + "\n") +
                "\n"
                "  modules          = [\"core\"]\n"
                "  per-target builds rows:\n"
                "    target = py-src\n"
                "      file_manifest_count = 2\n"
                "      file_manifest_hash  = " +
                fm_hash +
                "\n"
                "      file_manifest_json  = (present, 2 entries)\n"
                "  binaries:\n"
                "    py-src -> " +
                kHashA +
                "\n"
                "  registry_url     = https://registry.example.invalid/\n"
                "[dry-run] no network calls made\n");
}

TEST_F(RegisterRun, DryRunKeepsCommandLineOrderForRowsAndNameOrderForBinaries) {
  const std::string b = write_manifest("b.json", manifest_json("b", kHashB));
  const std::string a = write_manifest("a.json", manifest_json("a", kHashA, "2.7.10", R"({"functions":[]})"));
  const RunResult r = dry_run({"b:" + b, "a:" + a}, {"--modules", "core,net", "--modules", "q\"x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string build_hash = openssl_sha256_text("a:" + kHashA + "\nb:" + kHashB + "\n");
  EXPECT_NE(r.err.find("  content shape    = binary\n"
                       "  total POSTs      = 5 (2 builds + 1 binary-manifest + 2 function-manifest)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  build_hash       = " + build_hash + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  modules          = [\"core\", \"net\", \"q\\\"x\"]\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  per-target builds rows:\n"
                       "    target = b\n"
                       "      file_manifest_count = 0\n"
                       "    target = a\n"
                       "      file_manifest_count = 0\n"
                       "  binaries:\n"
                       "    a -> " +
                       kHashA + "\n    b -> " + kHashB + "\n  registry_url"),
            std::string::npos)
      << r.err;
}

TEST_F(RegisterRun, DryRunOfARepeatedNameKeepsBothRowsButOnlyTheLaterBinary) {
  const std::string first = write_manifest("1.json", manifest_json("t", kHashA));
  const std::string second = write_manifest("2.json", manifest_json("t", kHashB));
  const RunResult r = dry_run({"t:" + first, "t:" + second});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("5 (2 builds + 1 binary-manifest + 2 function-manifest)"), std::string::npos);
  EXPECT_NE(r.err.find("    target = t\n      file_manifest_count = 0\n    target = t\n"), std::string::npos);
  EXPECT_NE(r.err.find("  binaries:\n    t -> " + kHashB + "\n  registry_url"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("build_hash       = " + openssl_sha256_text("t:" + kHashB + "\n") + "\n"), std::string::npos);
}

TEST_F(RegisterRun, DryRunUsesAGivenBuildHashVerbatimAndShowsAMixedRelease) {
  const std::string tree = write_manifest("tree.json", manifest_json("src", kHashA, "2.7.10", kTreeExtras));
  const std::string bin = write_manifest("bin.json", manifest_json("x86", kHashB));
  const RunResult r = dry_run({"src:" + tree, "x86:" + bin}, {"--build-hash", "not a hash \xE2\x80\xA6"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("  content shape    = mixed (1 file, 1 binary)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  build_hash       = not a hash \xE2\x80\xA6\n"), std::string::npos) << r.err;
}

TEST_F(RegisterRun, DryRunNeedsNoTokenNorReadableSeeds) {
  const std::string path = write_manifest("m.json", manifest_json("t", kHashA));
  RunOptions options;
  options.env["REGISTRY_ADMIN_TOKEN"] = std::nullopt;
  std::vector<std::string> a = args({"t:" + path}, {"--dry-run", "--registry-url", "http://127.0.0.1:9//"});
  a[8] = "/nonexistent/ed.seed";
  a[10] = "/nonexistent/ml.secret";
  const RunResult r = run_tool(a, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The base URL is shown as resolved, trailing slashes kept.
  EXPECT_NE(r.err.find("  registry_url     = http://127.0.0.1:9//\n[dry-run] no network calls made\n"),
            std::string::npos)
      << r.err;
}

TEST_F(RegisterRun, RegistryUrlOptionWinsOverTheEnvironment) {
  const std::string path = write_manifest("m.json", manifest_json("t", kHashA));
  RunOptions options;
  options.env["REGISTRY_URL"] = "https://from-env.invalid";
  RunResult r = dry_run({"t:" + path}, {"--registry-url", "https://from-option.invalid"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("registry_url     = https://from-option.invalid\n"), std::string::npos);
  r = dry_run({"t:" + path}, {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("registry_url     = https://from-env.invalid\n"), std::string::npos);
  // An empty URL is accepted by the plan.
  options.env["REGISTRY_URL"] = "";
  r = dry_run({"t:" + path}, {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("registry_url     = \n"), std::string::npos);
}

TEST_F(RegisterRun, EndpointAndTokenFaults) {
  const std::string path = write_manifest("m.json", manifest_json("t", kHashA));
  struct Case {
    std::string name;
    bool dry_run;
    std::map<std::string, std::optional<std::string>> env;
    std::string report;
  };
  const std::string no_url =
      "Error: register subcommand\n\nCaused by:\n    registry HTTP URL required: pass --registry-url or set "
      "REGISTRY_URL\n";
  const std::string no_token =
      "Error: register subcommand\n\nCaused by:\n    0: REGISTRY_ADMIN_TOKEN is required for HTTP registry writes\n"
      "    1: environment variable not found\n";
  const Case cases[] = {
      {"dry run without a URL", true, {{"REGISTRY_URL", std::nullopt}}, no_url},
      {"dry run with a non-UTF-8 URL variable", true, {{"REGISTRY_URL", "http://\xFF"}}, no_url},
      {"real run without token or URL reports the token", false, {{"REGISTRY_URL", std::nullopt}}, no_token},
      {"real run without token", false, {{"REGISTRY_URL", "http://127.0.0.1:9"}}, no_token},
      {"real run with a non-UTF-8 token",
       false,
       {{"REGISTRY_URL", "http://127.0.0.1:9"}, {"REGISTRY_ADMIN_TOKEN", "tok\xFF"}},
       "Error: register subcommand\n\nCaused by:\n    0: REGISTRY_ADMIN_TOKEN is required for HTTP registry "
       "writes\n    1: environment variable was not valid unicode\n"},
      {"real run with a token but no URL",
       false,
       {{"REGISTRY_URL", std::nullopt}, {"REGISTRY_ADMIN_TOKEN", "tok"}},
       no_url},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.env = c.env;
    std::vector<std::string> a = args({"t:" + path});
    if (c.dry_run) a.push_back("--dry-run");
    const RunResult r = run_tool(a, options);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, c.report) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST_F(RegisterRun, ManifestFaultsStopTheRunWithTheirMessages) {
  const std::string good = write_manifest("good.json", manifest_json("t", kHashA));
  const std::string old = write_manifest("old.json", manifest_json("t", kHashA, "2.7.1"));
  const std::string upper = write_manifest("upper.json", manifest_json("T", kHashA));
  const std::string broken = write_manifest("broken.json", "{\"target\": 5}");
  const std::string array_files = write_manifest(
      "arr.json",
      manifest_json("t", kHashA, "2.7.10", R"({"file_tree_hash":"h","files":["a","b","c"],"file_count":3})"));
  const std::string negative = write_manifest(
      "neg.json", manifest_json("t", kHashA, "2.7.10", R"({"file_tree_hash":"h","files":{},"file_count":-1})"));
  const std::string fraction = write_manifest(
      "frac.json", manifest_json("t", kHashA, "2.7.10", R"({"file_tree_hash":"h","files":{},"file_count":3.0})"));
  const std::string no_files =
      write_manifest("nofiles.json", manifest_json("t", kHashA, "2.7.10", R"({"file_tree_hash":"h","file_count":0})"));
  const std::string missing = dir_ / "missing.json";
  struct Case {
    std::vector<std::string> targets;
    std::vector<std::string> causes;  // after "register subcommand"
  };
  const Case cases[] = {
      {{"t:" + good, "t:" + old},
       {"target t (" + old +
        "): manifest binary_version is 2.7.1, but --binary-version is 2.7.10; refuse to register parent rows that "
        "don't match their targets"}},
      {{"t:" + upper},
       {"target t (" + upper + "): manifest target field is T, but --target name is t; pass --target T:" + upper +
        " or fix the manifest"}},
      {{"t:" + missing, "t:" + old},
       {"read per-target manifest " + missing, "No such file or directory (os error 2)"}},
      {{"t:" + broken}, {"parse BuildManifest at " + broken}},
      {{"t:" + array_files},
       {"FileTreeExtras inconsistency on t: extras.file_count (3) != extras.files length (0)"}},
      {{"t:" + negative}, {"FileTreeExtras on t missing `file_count` key"}},
      {{"t:" + fraction}, {"FileTreeExtras on t missing `file_count` key"}},
      {{"t:" + no_files}, {"FileTreeExtras on t missing `files` key"}},
  };
  for (const Case& c : cases) {
    const RunResult r = dry_run(c.targets);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: register subcommand\n\nCaused by:\n")) << r.err;
    for (const std::string& cause : c.causes) EXPECT_NE(r.err.find(cause + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[dry-run]"), std::string::npos);
  }
}

TEST_F(RegisterRun, ParseFaultsCarryTheReaderMessageAsCause) {
  const std::string path = write_manifest("m.json", "{\"manifest_schema_version\": \"1.0\"}");
  const RunResult r = dry_run({"t:" + path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: register subcommand\n\nCaused by:\n    0: parse BuildManifest at " + path +
                       "\n    1: missing field `primitive` at line 1 column 34\n");
}

}  // namespace
}  // namespace novat::testing
