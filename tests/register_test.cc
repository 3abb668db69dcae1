// `register` as the built binary: the plan's checks and the dry-run preview
// (no network), then whole submissions against a scripted registry server on
// 127.0.0.1 started by the test itself, with every request recorded.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/registry_server.h"
#include "tests/support/openssl_reference.h"

namespace novat::testing {
namespace {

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
  void SetUp() override {
    write_file(dir_ / "ed.seed", std::string(32, '\x11'));
    write_file(dir_ / "ml.secret", std::string(32, '\x22'));
    // Private, as a pipeline keeps them: a seed others may read is warned of.
    ::chmod((dir_ / "ed.seed").c_str(), 0600);
    ::chmod((dir_ / "ml.secret").c_str(), 0600);
  }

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
  const std::string fm_hash = sha256_text(R"({"files":{"a.py":"sha256:1","b.py":"sha256:2"}})");
  EXPECT_EQ(r.err,
            "[dry-run] register payload preview:\n"
            "  content shape    = file\n"
            "  total POSTs      = 3 (1 builds + 1 binary-manifest + 1 function-manifest)\n"
            "  project          = novat-envoy\n"
            "  binary_version   = 2.7.10\n"
            "  build_id         = b-1\n"
            "  build_hash       = " +
                sha256_text("py-src:" + kHashA + "\n") +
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
  const std::string build_hash = sha256_text("a:" + kHashA + "\nb:" + kHashB + "\n");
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
  EXPECT_NE(r.err.find("build_hash       = " + sha256_text("t:" + kHashB + "\n") + "\n"), std::string::npos);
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
      {"real run with an empty token",
       false,
       {{"REGISTRY_URL", "http://127.0.0.1:9"}, {"REGISTRY_ADMIN_TOKEN", ""}},
       "Error: register subcommand\n\nCaused by:\n    0: REGISTRY_ADMIN_TOKEN is required for HTTP registry "
       "writes\n    1: environment variable is empty\n"},
      {"real run with a token of white space only",
       false,
       {{"REGISTRY_URL", "http://127.0.0.1:9"}, {"REGISTRY_ADMIN_TOKEN", " \t "}},
       "Error: register subcommand\n\nCaused by:\n    0: REGISTRY_ADMIN_TOKEN is required for HTTP registry "
       "writes\n    1: environment variable holds only white space\n"},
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

// ---------------------------------------------------------------------------
// Submissions against the scripted registry.

const std::string kToken = "tok-8e1f0c2a9b7d4e6f-do-not-print";

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Ed25519 verification straight from OpenSSL.
bool openssl_ed25519_verifies(std::span<const std::uint8_t> public_key, const std::string& message,
                              std::span<const std::uint8_t> signature) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key != nullptr && ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::string member(const std::string& json_text, const std::string& name) {
  Result<json::Value> v = json::parse(json_text);
  if (!v || v->find(name) == nullptr || !v->find(name)->is_string()) return "<missing " + name + ">";
  return v->find(name)->as_string();
}

class RegisterSubmission : public RegisterRun {
 protected:
  RunResult submit(const std::string& base_url, const std::vector<std::string>& targets,
                   const std::vector<std::string>& extra = {}, RunOptions options = {}) {
    std::vector<std::string> a = args(targets, extra);
    a.push_back("--registry-url");
    a.push_back(base_url);
    if (!options.env.contains("REGISTRY_ADMIN_TOKEN")) options.env["REGISTRY_ADMIN_TOKEN"] = kToken;
    return run_tool(a, options);
  }

  std::string one_target() { return "t:" + write_manifest("t.json", manifest_json("t", kHashA)); }

  static std::string build_hash_of_t() { return sha256_text("t:" + kHashA + "\n"); }

  RegistryServer server_;
};

TEST_F(RegisterSubmission, TwoTargetsSendFiveRequestsWithExactBodiesAndHeaders) {
  const std::string b_path = write_manifest("b.json", manifest_json("b", kHashB, "2.7.10", kTreeExtras));
  const std::string a_path = write_manifest("a.json", manifest_json("a", kHashA));
  server_.set_fallback({201, R"({"success":true,"message":"created","build_id":"b-1"})"});
  const std::vector<std::string> extra = {"--source-repo", "https://git.example.invalid/envoy", "--source-commit", "",
                                          "--notes", "first cut"};
  const RunResult r = submit(server_.base_url() + "//", {"b:" + b_path, "a:" + a_path}, extra);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");

  const std::string base = server_.base_url();
  const std::string build_hash = sha256_text("a:" + kHashA + "\nb:" + kHashB + "\n");
  const std::string head = build_hash.substr(0, 20);
  const std::string ok = "      OK (201 Created): created, build_id=b-1\n";
  EXPECT_EQ(r.err, "[1/5] POST " + base + "/v1/builds  (project=novat-envoy, target=b, build_hash=" + head +
                       "\xE2\x80\xA6)\n" + ok + "[2/5] POST " + base +
                       "/v1/builds  (project=novat-envoy, target=a, build_hash=" + head + "\xE2\x80\xA6)\n" + ok +
                       "[3/5] POST " + base + "/v1/verify/binary-manifest\n" + ok + "[4/5] POST " + base +
                       "/v1/verify/build-manifest  (target=b, manifest=" + b_path + ")\n" + ok + "[5/5] POST " +
                       base + "/v1/verify/build-manifest  (target=a, manifest=" + a_path + ")\n" + ok +
                       "OK: registered novat-envoy 2.7.10 (2 targets, content shape: mixed (1 file, 1 binary), "
                       "build_hash=" +
                       build_hash.substr(0, 16) + ", all 3 tables written)\n");

  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  const std::vector<std::string> paths = {"/v1/builds", "/v1/builds", "/v1/verify/binary-manifest",
                                          "/v1/verify/build-manifest", "/v1/verify/build-manifest"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& q = requests[i];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, paths[i]);
    std::vector<std::string> names;
    for (const auto& [name, value] : q.headers) names.push_back(name);
    // Every header goes out with a lower-case name, libcurl's own included.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "authorization", "content-length", "content-type", "host"}));
    EXPECT_EQ(q.header("host"), "127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(q.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(q.header("content-type"), "application/json");
    EXPECT_EQ(q.header("accept"), "*/*");
    EXPECT_EQ(q.header("content-length"), std::to_string(q.body.size()));
    EXPECT_FALSE(q.header("user-agent").has_value());
    EXPECT_FALSE(q.header("expect").has_value());
  }

  // The rows, byte for byte, around the signatures they carry.
  const std::string fm_json = R"({"files":{"a.py":"sha256:1","b.py":"sha256:2"}})";
  const std::string head_b = R"({"project":"novat-envoy","version":"2.7.10","target":"b","build_hash":")" +
                             build_hash + R"(","build_id":"b-1","modules":["core"],"file_manifest_count":2)";
  const std::string head_a = R"({"project":"novat-envoy","version":"2.7.10","target":"a","build_hash":")" +
                             build_hash + R"(","build_id":"b-1","modules":["core"],"file_manifest_count":0)";
  const std::string tail = R"(,"source_repo":"https://git.example.invalid/envoy","notes":"first cut",)";
  struct Row {
    std::string canonical;
    std::string middle;
    const RecordedRequest& request;
  };
  const Row rows[] = {
      {head_b + "}",
       head_b + R"(,"file_manifest_hash":")" + sha256_text(fm_json) + R"(","file_manifest_json":)" + fm_json +
           tail,
       requests[0]},
      {head_a + "}", head_a + tail, requests[1]},
  };
  const std::vector<std::uint8_t> ed_seed(32, 0x11);
  const std::vector<std::uint8_t> ml_seed(32, 0x22);
  const HybridKeyPair keys = std::move(*HybridKeyPair::from_seeds(ed_seed, ml_seed));
  for (const Row& row : rows) {
    const std::string s1 = member(row.request.body, "signature_classical");
    const std::string s2 = member(row.request.body, "signature_pqc");
    EXPECT_EQ(row.request.body, row.middle + R"("signature_classical":")" + s1 + R"(","signature_pqc":")" + s2 +
                                    R"(","signature_key_id":"ci-7"})");
    ASSERT_EQ(s1.size(), 88u);
    ASSERT_EQ(s2.size(), 4412u);
    const std::vector<std::uint8_t> sig1 = *base64_decode(s1);
    const std::vector<std::uint8_t> sig2 = *base64_decode(s2);
    EXPECT_TRUE(openssl_ed25519_verifies(keys.ed25519_public_key(), row.canonical, sig1));
    const std::string bound = row.canonical + std::string(sig1.begin(), sig1.end());
    EXPECT_TRUE(verify_mldsa65(keys.mldsa65_public_key(), as_bytes(bound), sig2).value());
    // A record with one byte changed is not what was signed.
    std::string changed = row.canonical;
    changed[2] ^= 0x20;
    EXPECT_FALSE(openssl_ed25519_verifies(keys.ed25519_public_key(), changed, sig1));
  }

  const std::string& payload = requests[2].body;
  const std::string payload_head = R"({"project":"novat-envoy","version":"2.7.10","binaries":{"a":")" + kHashA +
                                   R"(","b":")" + kHashB + R"("},"generated_at":")";
  ASSERT_TRUE(payload.starts_with(payload_head)) << payload;
  EXPECT_TRUE(payload.ends_with(R"(+00:00","notes":"first cut"})")) << payload;
  EXPECT_EQ(requests[3].body, read_file(b_path));
  EXPECT_EQ(requests[4].body, read_file(a_path));

  // The same seeds and plan sign identically on a second run; only the
  // payload's time may differ.
  const RunResult again = submit(server_.base_url(), {"b:" + b_path, "a:" + a_path}, extra);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::vector<RecordedRequest> second = server_.requests();
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(second[5].body, requests[0].body);
  EXPECT_EQ(second[6].body, requests[1].body);
}

TEST_F(RegisterSubmission, AnswerLinesFollowTheAnswerRules) {
  server_.script({
      {201, R"({"message":"","build_id":"b-1"})"},
      {200, ""},
      {200, "<p>not json</p>", "text/html"},
  });
  const RunResult r = submit(server_.base_url() + "/", {one_target()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string base = server_.base_url();
  EXPECT_EQ(r.err, "[1/3] POST " + base + "/v1/builds  (project=novat-envoy, target=t, build_hash=" +
                       build_hash_of_t().substr(0, 20) + "\xE2\x80\xA6)\n" +
                       "      OK (201 Created): build_id=b-1\n"
                       "[2/3] POST " +
                       base +
                       "/v1/verify/binary-manifest\n"
                       "      OK (200 OK)\n"
                       "[3/3] POST " +
                       base + "/v1/verify/build-manifest  (target=t, manifest=" + dir_.path() +
                       "/t.json)\n"
                       "      OK (200 OK)\n"
                       "OK: registered novat-envoy 2.7.10 (1 target, content shape: binary, build_hash=" +
                       build_hash_of_t().substr(0, 16) + ", all 3 tables written)\n");
}

TEST_F(RegisterSubmission, AlreadyRegisteredAnswersLetTheRunContinue) {
  server_.script({
      {409, R"({"success":true,"message":"whatever"})"},
      {400, R"({"success":false,"error":"duplicate key value violates unique constraint"})"},
      {500, R"({"message":"duplicate row"})"},
  });
  const RunResult r = submit(server_.base_url(), {one_target()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("/v1/builds  (project=novat-envoy, target=t, build_hash=" + build_hash_of_t().substr(0, 20) +
                       "\xE2\x80\xA6)\n      already registered (HTTP 409, treating as success)\n[2/3]"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("/v1/verify/binary-manifest\n      already registered (body indicates duplicate, treating as "
                       "success)\n[3/3]"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("/t.json)\n      already registered (body indicates duplicate, treating as success)\nOK: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(RegisterSubmission, RejectedAnswersStopTheRunAtOnce) {
  struct Case {
    ScriptedAnswer answer;
    std::string report;
  };
  const Case cases[] = {
      {{400, R"({"success":true,"message":"duplicate"})"},
       "Error: register subcommand\n\nCaused by:\n    /v1/builds POST failed: HTTP 400 Bad Request\n    body: "
       "{\"success\":true,\"message\":\"duplicate\"}\n"},
      {{400, R"({"success":false,"error":"Duplicate key"})"},
       "Error: register subcommand\n\nCaused by:\n    /v1/builds POST failed: HTTP 400 Bad Request\n    body: "
       "{\"success\":false,\"error\":\"Duplicate key\"}\n"},
      {{500, "<html>\n<body>boom</body>\n</html>", "text/html"},
       "Error: register subcommand\n\nCaused by:\n    /v1/builds POST failed: HTTP 500 Internal Server Error\n"
       "    body: <html>\n      | <body>boom</body>\n      | </html>\n"},
      {{599, ""},
       "Error: register subcommand\n\nCaused by:\n    /v1/builds POST failed: HTTP 599 <unknown status code>\n"
       "    body: \n"},
  };
  const std::string target = one_target();
  for (const Case& c : cases) {
    RegistryServer server;
    server.script({c.answer});
    const RunResult r = submit(server.base_url(), {target});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("[1/3] POST ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(")\n" + c.report)) << r.err;
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(RegisterSubmission, BuildHashPrefixesNeverSplitACharacter) {
  struct Case {
    std::string build_hash;
    std::string progress;  // what follows "build_hash=" in the progress line
    std::string summary;   // what follows "build_hash=" in the summary
  };
  const std::string e = "\xC3\xA9";  // two bytes
  const Case cases[] = {
      {"short", "short\xE2\x80\xA6)", "short,"},
      {"", "\xE2\x80\xA6)", ","},
      {"sha256:" + e + e + e + e + e + e + e + e + e + e, "sha256:" + e + e + e + e + e + e + "\xE2\x80\xA6)",
       "sha256:" + e + e + e + e + ","},
      {"12345678901234567890", "12345678901234567890\xE2\x80\xA6)", "1234567890123456,"},
  };
  const std::string target = one_target();
  for (const Case& c : cases) {
    const RunResult r = submit(server_.base_url(), {target}, {"--build-hash", c.build_hash});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("target=t, build_hash=" + c.progress + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("content shape: binary, build_hash=" + c.summary + " all 3 tables"), std::string::npos)
        << r.err;
  }
  // The given text goes out unchanged in the row.
  EXPECT_NE(server_.requests()[6].body.find(R"("build_hash":"sha256:)" + e), std::string::npos);
}

TEST_F(RegisterSubmission, UnreachableRegistryFailsOnTheFirstRow) {
  int port = 0;
  {
    RegistryServer closed;  // bound, then closed again: nothing listens there now
    port = closed.port();
  }
  const RunResult r = submit("http://127.0.0.1:" + std::to_string(port), {one_target()});
  EXPECT_EQ(r.exit_code, 1);
  const std::string first_line = "[1/3] POST http://127.0.0.1:" + std::to_string(port) + "/v1/builds  (";
  EXPECT_TRUE(r.err.starts_with(first_line)) << r.err;
  EXPECT_NE(r.err.find("Error: register subcommand\n\nCaused by:\n    0: POST /v1/builds\n    1: "), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("[2/3]"), std::string::npos);
}

TEST_F(RegisterSubmission, SeedFaultsEndTheRunBeforeAnyRequest) {
  write_file(dir_ / "ed.seed", std::string(31, '\x11'));
  const RunResult r = submit(server_.base_url(), {one_target()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: register subcommand\n\nCaused by:\n    0: Ed25519 seed parse: Invalid private key: Ed25519 seed "
            "must be 32 bytes, got 31\n    1: the seed file " + (dir_ / "ed.seed") + ", given by --ed25519-seed\n");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RegisterSubmission, VerboseRunLogsHttpButNeverTheToken) {
  server_.script({{400, R"({"success":false,"error":"duplicate"})"}});
  std::vector<std::string> extra;
  RunOptions options;
  std::vector<std::string> a = args({one_target()}, {"--registry-url", server_.base_url()});
  a.insert(a.begin(), "-v");
  options.env["REGISTRY_ADMIN_TOKEN"] = kToken;
  options.env["NO_COLOR"] = "1";
  const RunResult r = run_tool(a, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  EXPECT_EQ(r.err.find(kToken), std::string::npos);
  EXPECT_NE(r.out.find("http: > authorization: [redacted]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("http: > POST /v1/builds HTTP/1.1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("http: < HTTP/1.1 400 Bad Request"), std::string::npos) << r.out;
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer " + kToken);

  // A failing verbose run does not print it either, even when the registry
  // echoes it back.
  RegistryServer echo;
  echo.script({{401, "bad token " + kToken}});
  a = args({one_target()}, {"--registry-url", echo.base_url()});
  a.insert(a.begin(), "-v");
  const RunResult failed = run_tool(a, options);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out.find(kToken), std::string::npos);
  EXPECT_EQ(failed.err.find(kToken), std::string::npos);
  EXPECT_NE(failed.err.find("HTTP 401 Unauthorized\n    body: bad token [redacted]\n"), std::string::npos)
      << failed.err;
}

TEST_F(RegisterSubmission, RedirectsKeepTheTokenOnlyOnTheSameHostAndPort) {
  // The first row is sent on to the same host and port, the token with it;
  // user information in the Location is left out, never sent as credentials.
  std::vector<ScriptedAnswer> script = {{307, ""}};
  script[0].headers = {{"Location", "http://ci:secret@127.0.0.1:" + std::to_string(server_.port()) + "/same-origin"}};
  server_.script(script);
  const RunResult r = submit(server_.base_url(), {one_target()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<RecordedRequest> here = server_.requests();
  // /v1/builds, /same-origin, binary manifest, build manifest.
  ASSERT_EQ(here.size(), 4u);
  EXPECT_EQ(here[1].path, "/same-origin");
  EXPECT_EQ(here[1].header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(here[1].method, "POST");
  EXPECT_EQ(here[1].body, here[0].body);  // 307 keeps method and body
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
}

// A redirect to another port or host is refused: the other server's answer
// would otherwise count as the registry's, token or not.
TEST_F(RegisterSubmission, RedirectsToAnotherOriginAreRefused) {
  const std::string port = std::to_string(server_.port());
  for (const int status : {301, 302, 303, 307, 308}) {
    RegistryServer other;
    other.set_fallback({201, R"({"success":true,"message":"created"})"});
    const std::string other_port = other.base_url() + "/other-port";
    const std::string other_host = "http://localhost:" + port + "/other-host";
    const std::string with_user = "http://ci:pw@localhost:" + std::to_string(other.port()) + "/with-user";
    for (const std::string& location : {other_port, other_host, with_user}) {
      RegistryServer registry;
      ScriptedAnswer moved{status, ""};
      moved.headers = {{"Location", location}};
      registry.script({moved});
      const RunResult r = submit(registry.base_url(), {one_target()});
      EXPECT_EQ(r.exit_code, 1) << status << " " << location;
      const std::string shown = location == with_user ? "http://ci:***@localhost:" + std::to_string(other.port()) + "/with-user" : location;
      EXPECT_TRUE(r.err.ends_with("Caused by:\n    0: POST /v1/builds\n    1: refused redirect to " + shown +
                                  ": it leaves " + registry.base_url() +
                                  " (a redirect may change neither scheme, host nor port)\n"))
          << r.err;
      EXPECT_EQ(r.err.find("OK: registered"), std::string::npos);
      EXPECT_EQ(registry.requests().size(), 1u);
    }
    EXPECT_TRUE(other.requests().empty()) << status;
  }
}

// A libcurl that cannot be loaded is a client that cannot be built, not a
// failed POST.
TEST_F(RegisterSubmission, AnHttpClientThatCannotBeLoadedIsReportedAsSuch) {
  put_file(dir_ / "lib/libcurl.so.4", "not a shared library");
  RunOptions options;
  options.env["LD_LIBRARY_PATH"] = dir_ / "lib";
  const RunResult r = submit(server_.base_url(), {one_target()}, {}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with(
      "Error: register subcommand\n\nCaused by:\n    0: failed to build the HTTP client\n    1: load libcurl: "))
      << r.err;
  EXPECT_EQ(r.err.find("POST"), std::string::npos) << r.err;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RegisterSubmission, TooManyRedirectsFailWithTheRequestContext) {
  ScriptedAnswer loop{302, ""};
  loop.headers = {{"Location", server_.base_url() + "/loop"}};
  server_.set_fallback(loop);
  const RunResult r = submit(server_.base_url(), {one_target()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Caused by:\n    0: POST /v1/builds\n    1: "), std::string::npos) << r.err;
  EXPECT_EQ(server_.requests().size(), 11u);  // the request and 10 redirects
}

TEST_F(RegisterSubmission, HttpsRegistryIsTrustedThroughSslCertFile) {
  TempDir tls;
  const std::string script = std::string(NOVAT_TEST_DATA_DIR) + "/tls/make_test_ca.sh";
  ASSERT_EQ(std::system(("sh '" + script + "' '" + tls.path() + "'").c_str()), 0);
  RegistryServer secure(RegistryServer::Tls{.cert_file = tls / "server.pem", .key_file = tls / "server.key"});
  const std::string target = one_target();

  RunOptions trusted;
  trusted.env["SSL_CERT_FILE"] = tls / "ca.pem";
  const RunResult r = submit(secure.base_url() + "/", {target}, {}, trusted);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[1/3] POST https://127.0.0.1:" + std::to_string(secure.port()) + "/v1/builds  ("),
            std::string::npos);
  ASSERT_EQ(secure.requests().size(), 3u);
  EXPECT_EQ(secure.requests()[0].header("authorization"), "Bearer " + kToken);

  // Without the private CA the server is not trusted and nothing is sent.
  RunOptions untrusted;
  untrusted.env["SSL_CERT_FILE"] = std::nullopt;
  const RunResult refused = submit(secure.base_url(), {target}, {}, untrusted);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Caused by:\n    0: POST /v1/builds\n    1: "), std::string::npos) << refused.err;
  EXPECT_EQ(secure.requests().size(), 3u);
}

TEST_F(RegisterSubmission, ManifestsWrittenBySignAreRegisteredAsPlanned) {
  std::filesystem::create_directories(dir_ / "tree/sub");
  write_file(dir_ / "tree/a.txt", "A");
  write_file(dir_ / "tree/sub/b.txt", "B");
  const std::vector<std::string> common = {"--primitive",    "envoy",           "--build-id",     "b-1",
                                           "--binary-version", "2.7.10",        "--ed25519-seed", dir_ / "ed.seed",
                                           "--mldsa-secret", dir_ / "ml.secret", "--key-id",       "ci-7"};
  std::vector<std::string> tree_sign = {"sign", "--target", "src", "--tree", dir_ / "tree", "-o", dir_ / "src.json"};
  tree_sign.insert(tree_sign.end(), common.begin(), common.end());
  std::vector<std::string> hash_sign = {"sign", "--target", "x86", "--binary-hash", kHashB, "-o", dir_ / "x86.json"};
  hash_sign.insert(hash_sign.end(), common.begin(), common.end());
  ASSERT_EQ(run_tool(tree_sign).exit_code, 0);
  ASSERT_EQ(run_tool(hash_sign).exit_code, 0);

  const std::string files = R"({"files":{"a.txt":")" + sha256_text("A") + R"(","sub/b.txt":")" +
                            sha256_text("B") + R"("}})";
  const std::string targets[] = {"x86:" + dir_ / "x86.json", "src:" + dir_ / "src.json"};
  const RunResult preview = dry_run({targets[0], targets[1]});
  ASSERT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_NE(preview.err.find("  content shape    = mixed (1 file, 1 binary)\n"), std::string::npos);
  EXPECT_NE(preview.err.find("    target = x86\n      file_manifest_count = 0\n    target = src\n"
                             "      file_manifest_count = 2\n      file_manifest_hash  = " +
                             sha256_text(files) + "\n      file_manifest_json  = (present, 2 entries)\n"),
            std::string::npos)
      << preview.err;

  const RunResult r = submit(server_.base_url(), {targets[0], targets[1]});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[1].body.find(R"("file_manifest_count":2,"file_manifest_hash":")" + sha256_text(files) +
                                  R"(","file_manifest_json":)" + files + R"(,"signature_classical":")"),
            std::string::npos)
      << requests[1].body;
  EXPECT_EQ(requests[3].body, read_file(dir_ / "x86.json"));
  EXPECT_EQ(requests[4].body, read_file(dir_ / "src.json"));
}

// ---------------------------------------------------------------------------
// Peers that misbehave: proxies, redirects, hostile answers.

// A throwaway CA and a server certificate it signed for 127.0.0.1, made at
// test time.
struct TestCa {
  TestCa() {
    const std::string script = std::string(NOVAT_TEST_DATA_DIR) + "/tls/make_test_ca.sh";
    if (std::system(("sh '" + script + "' '" + dir.path() + "' >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("make_test_ca.sh failed");
    }
  }
  RegistryServer::Tls server_files() const { return {.cert_file = dir / "server.pem", .key_file = dir / "server.key"}; }
  std::string ca_file() const { return dir / "ca.pem"; }
  TempDir dir;
};

// Whether every header line of a request head names its header in lower case.
bool header_names_are_lower_case(const std::string& head) {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const std::string name = line.substr(0, line.find(':'));
    for (char c : name) {
      if (std::tolower(static_cast<unsigned char>(c)) != c) return false;
    }
  }
  return true;
}

bool mentions_proxy_connection(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("\r\nproxy-connection:") != std::string::npos;
}

const std::string kTransportFailure = "Error: register subcommand\n\nCaused by:\n    0: POST /v1/builds\n    1: ";

TEST_F(RegisterSubmission, AProxyRefusingOrDroppingTheTunnelIsAFailureNeverTheRegistrysAnswer) {
  TestCa ca;
  RegistryServer secure(ca.server_files());
  const std::string target = one_target();
  const std::string cases[] = {
      "HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 Connection established\r\n\r\n",  // then the tunnel closes
  };
  for (const std::string& connect_answer : cases) {
    MisbehavingProxy proxy(connect_answer);
    RunOptions options;
    options.env["https_proxy"] = proxy.url();
    options.env["SSL_CERT_FILE"] = ca.ca_file();
    const RunResult r = submit(secure.base_url(), {target}, {}, options);
    EXPECT_EQ(r.exit_code, 1) << connect_answer;
    EXPECT_NE(r.err.find(kTransportFailure), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("already registered"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("OK ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("POST failed: HTTP"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[2/3]"), std::string::npos) << r.err;
    // The tunnel was asked for with lower-case header names only, and
    // without a proxy-connection header.
    const std::vector<std::string> heads = proxy.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " HTTP/1.1\r\n"))
        << heads[0];
    EXPECT_TRUE(header_names_are_lower_case(heads[0])) << heads[0];
    EXPECT_FALSE(mentions_proxy_connection(heads[0])) << heads[0];
  }
  EXPECT_TRUE(secure.requests().empty());
}

TEST_F(RegisterSubmission, PlainRequestsThroughAProxyCarryOnlyLowerCaseHeaderNames) {
  MisbehavingProxy proxy("HTTP/1.1 403 Forbidden\r\n\r\n");
  RunOptions options;
  options.env["http_proxy"] = proxy.url();
  const RunResult r = submit("http://registry.invalid:8080", {one_target()}, {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 3u);
  for (const std::string& head : heads) {
    EXPECT_TRUE(head.starts_with("POST http://registry.invalid:8080/v1/")) << head;
    EXPECT_NE(head.find("\r\nhost: registry.invalid:8080\r\n"), std::string::npos) << head;
    EXPECT_TRUE(header_names_are_lower_case(head)) << head;
    EXPECT_FALSE(mentions_proxy_connection(head)) << head;
  }
}

class RegisterThroughTinyproxy : public RegisterSubmission {
 protected:
  void SetUp() override {
    if (Tinyproxy::program().empty()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup installs it)";
    RegisterSubmission::SetUp();
  }

  // Whether tinyproxy forwarded every request the registry received.
  static bool all_via_tinyproxy(const RegistryServer& server) {
    const std::vector<RecordedRequest> requests = server.requests();
    return !requests.empty() && std::all_of(requests.begin(), requests.end(), [](const RecordedRequest& q) {
      return q.header("via").value_or("").find("tinyproxy") != std::string::npos;
    });
  }
};

TEST_F(RegisterThroughTinyproxy, EveryConventionalProxyVariableIsHonoured) {
  Tinyproxy proxy(server_.port());
  const std::string target = one_target();
  for (const std::string variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    RegistryServer registry;
    RunOptions options;
    options.env[variable] = proxy.url();
    const RunResult r = submit(registry.base_url(), {target}, {}, options);
    ASSERT_EQ(r.exit_code, 0) << variable << "\n" << r.err;
    EXPECT_EQ(registry.requests().size(), 3u) << variable;
    EXPECT_TRUE(all_via_tinyproxy(registry)) << variable;
  }
  // no_proxy still sends a request straight to the registry.
  RunOptions bypass;
  bypass.env["HTTP_PROXY"] = proxy.url();
  bypass.env["no_proxy"] = "127.0.0.1";
  const RunResult direct = submit(server_.base_url(), {target}, {}, bypass);
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_FALSE(server_.requests()[0].header("via").has_value());
}

TEST_F(RegisterThroughTinyproxy, AnHttpsRegistryIsReachedThroughTheTunnelAndOnlyWhenItsCertificateVerifies) {
  TestCa ca;
  RegistryServer secure(ca.server_files());
  Tinyproxy proxy(secure.port());
  const std::string target = one_target();
  for (const std::string variable : {"https_proxy", "HTTPS_PROXY"}) {
    RunOptions options;
    options.env[variable] = proxy.url();
    options.env["SSL_CERT_FILE"] = ca.ca_file();
    const RunResult r = submit(secure.base_url(), {target}, {}, options);
    ASSERT_EQ(r.exit_code, 0) << variable << "\n" << r.err;
  }
  ASSERT_EQ(secure.requests().size(), 6u);

  // The tunnel opens, TLS then fails: nothing reached the registry, so
  // nothing may be reported as registered.
  RunOptions untrusted;
  untrusted.env["https_proxy"] = proxy.url();
  const RunResult r = submit(secure.base_url(), {target}, {}, untrusted);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(kTransportFailure), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("OK"), std::string::npos) << r.err;
  EXPECT_EQ(secure.requests().size(), 6u);
}

TEST_F(RegisterThroughTinyproxy, ProxyCredentialsWorkButAreNeverShown) {
  const std::string password = "pr0xy-pass-5e1d";
  const std::string encoded = base64_encode(as_bytes("ci:" + password));
  TestCa ca;
  RegistryServer secure(ca.server_files());
  Tinyproxy proxy(secure.port(), "ci", password);
  const std::string target = one_target();
  struct Case {
    std::string variable;
    std::string base_url;
    const RegistryServer& registry;
  };
  const Case cases[] = {{"http_proxy", server_.base_url(), server_}, {"https_proxy", secure.base_url(), secure}};
  for (const Case& c : cases) {
    RunOptions options;
    options.env[c.variable] = proxy.url("ci:" + password);
    options.env["SSL_CERT_FILE"] = ca.ca_file();
    options.env["NO_COLOR"] = "1";
    std::vector<std::string> a = args({target}, {"--registry-url", c.base_url});
    a.insert(a.begin(), "-v");
    options.env["REGISTRY_ADMIN_TOKEN"] = kToken;
    const RunResult r = run_tool(a, options);
    ASSERT_EQ(r.exit_code, 0) << c.variable << "\n" << r.err;
    EXPECT_EQ(c.registry.requests().size(), 3u);
    for (const std::string& stream : {r.out, r.err}) {
      EXPECT_EQ(stream.find(password), std::string::npos) << stream;
      EXPECT_EQ(stream.find(encoded), std::string::npos) << stream;
    }
    EXPECT_NE(r.out.find("http: > proxy-authorization: [redacted]"), std::string::npos) << r.out;
  }
}

TEST_F(RegisterSubmission, RedirectsKeepThePostAndItsBodyAndAreFollowedOnlyForRedirectStatuses) {
  const std::string target = one_target();
  for (const int status : {301, 302, 303, 307, 308}) {
    RegistryServer registry;
    ScriptedAnswer moved{status, ""};
    moved.headers = {{"Location", "/moved"}};
    registry.script({moved});
    const RunResult r = submit(registry.base_url(), {target}, {}, {});
    ASSERT_EQ(r.exit_code, 0) << status << "\n" << r.err;
    const std::vector<RecordedRequest> requests = registry.requests();
    ASSERT_EQ(requests.size(), 4u) << status;
    EXPECT_EQ(requests[1].method, "POST") << status;
    EXPECT_EQ(requests[1].path, "/moved") << status;
    EXPECT_EQ(requests[1].body, requests[0].body) << status;
    EXPECT_EQ(requests[1].header("content-type"), "application/json") << status;
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + kToken) << status;
  }
  // 300 and 305 name a place but are no redirect: they are the answer.
  for (const auto& [status, text] : {std::pair{300, "Multiple Choices"}, std::pair{305, "Use Proxy"}}) {
    RegistryServer registry;
    ScriptedAnswer answer{status, "pick one", "text/plain"};
    answer.headers = {{"Location", "/elsewhere"}};
    registry.script({answer});
    const RunResult r = submit(registry.base_url(), {target}, {}, {});
    EXPECT_EQ(r.exit_code, 1) << status;
    EXPECT_TRUE(r.err.ends_with(fmt::format("Caused by:\n    /v1/builds POST failed: HTTP {} {}\n    body: pick one\n",
                                            status, text)))
        << r.err;
    EXPECT_EQ(registry.requests().size(), 1u);
  }
}

TEST_F(RegisterSubmission, AnHttpsRegistryIsNeverLeftForPlainHttp) {
  TestCa ca;
  RegistryServer secure(ca.server_files());
  RegistryServer plain;
  ScriptedAnswer downgrade{307, ""};
  downgrade.headers = {{"Location", plain.base_url() + "/v1/builds"}};
  secure.script({downgrade});
  RunOptions options;
  options.env["SSL_CERT_FILE"] = ca.ca_file();
  const RunResult r = submit(secure.base_url(), {one_target()}, {}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with(kTransportFailure + "refused redirect from https to " + plain.base_url() + "/v1/builds\n"))
      << r.err;
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(RegisterSubmission, UnusableBaseUrlsFailBeforeAnythingIsSent) {
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string base_url;
    std::string shown;  // the request URL as the message shows it
    std::string reason;
  };
  const std::string no_scheme = "the scheme must be http:// or https://";
  const Case cases[] = {
      {"127.0.0.1:" + port, "127.0.0.1:" + port + "/v1/builds", no_scheme},
      {"localhost:" + port + "/", "localhost:" + port + "/v1/builds", no_scheme},
      // Without a scheme, what precedes "@" may be a password.
      {"mailto:x@127.0.0.1:" + port, "mailto:***@127.0.0.1:" + port + "/v1/builds", no_scheme},
      {"ftp://127.0.0.1:" + port, "ftp://127.0.0.1:" + port + "/v1/builds", no_scheme},
      {"http://127.0.0.1:" + port + "/?tenant=a", "http://127.0.0.1:" + port + "/?tenant=a/v1/builds",
       "it has a query (\"?\")"},
      {"http://127.0.0.1:" + port + "/#top", "http://127.0.0.1:" + port + "/#top/v1/builds",
       "it has a fragment (\"#\")"},
      {"http://ci:s3cret@:" + port, "http://ci:***@:" + port + "/v1/builds", ""},
  };
  for (const Case& c : cases) {
    const RunResult r = submit(c.base_url, {one_target()});
    EXPECT_EQ(r.exit_code, 1) << c.base_url;
    EXPECT_TRUE(r.err.starts_with(kTransportFailure + "unusable registry URL " + c.shown + ": " + c.reason)) << r.err;
    EXPECT_EQ(r.err.find("[1/3]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RegisterSubmission, PasswordsInTheRegistryUrlAreNeverShown) {
  const std::string with_password = "http://ci:s3cret-pw@127.0.0.1:" + std::to_string(server_.port()) + "/";
  const std::string shown = "http://ci:***@127.0.0.1:" + std::to_string(server_.port());
  const std::string target = one_target();
  RunOptions from_env;
  from_env.env["REGISTRY_URL"] = with_password;
  const RunResult preview = dry_run({target}, {}, from_env);
  ASSERT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_NE(preview.err.find("  registry_url     = " + shown + "/\n"), std::string::npos) << preview.err;

  server_.script({{201, ""}, {500, "no"}});
  const RunResult r = submit(with_password, {target});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("[1/3] POST " + shown + "/v1/builds  (")) << r.err;
  EXPECT_NE(r.err.find("[2/3] POST " + shown + "/v1/verify/binary-manifest\n"), std::string::npos) << r.err;
  for (const std::string& stream : {preview.err, r.err, r.out}) EXPECT_EQ(stream.find("s3cret-pw"), std::string::npos);
  // The registry still gets the request (with the bearer token, not the URL's
  // user information).
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer " + kToken);
}

TEST_F(RegisterSubmission, AShortTokenNeverRewritesOrdinaryText) {
  server_.set_fallback({201, R"({"message":"stored ok","build_id":"b-1"})"});
  RunOptions options;
  options.env["REGISTRY_ADMIN_TOKEN"] = "o";
  const RunResult r = submit(server_.base_url(), {one_target()}, {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\n      OK (201 Created): stored ok, build_id=b-1\n[2/3]"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[redacted]"), std::string::npos) << r.err;
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer o");
}

TEST_F(RegisterSubmission, ControlCharactersFromOutsideAreEscaped) {
  // From the registry: an answer's message and a rejected answer's body.
  server_.script({{201, "{\"message\":\"ok\\u001b[2J\",\"build_id\":\"b\\u0007\"}"},
                  {500, "boom\x1b]0;owned\x07\r\nnext line", "text/plain"}});
  const RunResult r = submit(server_.base_url(), {one_target()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("      OK (201 Created): ok\\u001b[2J, build_id=b\\u0007\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("HTTP 500 Internal Server Error\n    body: boom\\u001b]0;owned\\u0007\\u000d\n      | next line\n"))
      << r.err;

  // From manifests and file names, echoed in messages and the preview.
  const std::string odd_path =
      write_manifest("t\x1b[1m.json", manifest_json("t\\u001b[31m", kHashA + "\\u001b[0m"));
  const RunResult mismatch = dry_run({"t:" + odd_path});
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_NE(mismatch.err.find("manifest target field is t\\u001b[31m, but --target name is t; pass --target "
                              "t\\u001b[31m:" + dir_.path() + "/t\\u001b[1m.json or fix"),
            std::string::npos)
      << mismatch.err;
  const RunResult preview = dry_run({"t\x1b[31m:" + odd_path});
  ASSERT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_NE(preview.err.find("    target = t\\u001b[31m\n"), std::string::npos) << preview.err;
  EXPECT_NE(preview.err.find("    t\\u001b[31m -> " + kHashA + "\\u001b[0m\n"), std::string::npos) << preview.err;
  for (const std::string& stream : {r.err, mismatch.err, preview.err}) {
    EXPECT_EQ(stream.find('\x1b'), std::string::npos);
    EXPECT_EQ(stream.find('\x07'), std::string::npos);
    EXPECT_EQ(stream.find('\r'), std::string::npos);
  }
}

// A rejected answer's body is the registry's text, not the tool's: its
// controls are escaped, and each of its own lines is marked as the body's, so
// a server cannot print a line that passes for one of the tool's.
TEST_F(RegisterSubmission, ARejectedBodyCannotForgeALineOfTheTool) {
  server_.script({{502, "gate\xE2\x80\xAEway\xC2\x9B" "2J\n    fake: OK: registered\r\nOK: 3 rows", "text/plain"}});
  const RunResult r = submit(server_.base_url(), {one_target()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("/v1/builds POST failed: HTTP 502 Bad Gateway\n"
                              "    body: gate\\u202eway\\u009b2J\n"
                              "      |     fake: OK: registered\\u000d\n"
                              "      | OK: 3 rows\n"))
      << r.err;
  for (const std::string_view raw : {"\xE2\x80\xAE", "\xC2\x9B", "\r", "\n    fake", "\nOK: 3"}) {
    EXPECT_EQ(r.err.find(raw), std::string::npos) << raw;
  }
}

TEST_F(RegisterSubmission, TlsSessionSecretsAreNeverWrittenToAKeyLogFile) {
  TestCa ca;
  RegistryServer secure(ca.server_files());
  RunOptions options;
  options.env["SSL_CERT_FILE"] = ca.ca_file();
  options.env["SSLKEYLOGFILE"] = dir_ / "keys.log";
  const RunResult r = submit(secure.base_url(), {one_target()}, {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(secure.requests().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "keys.log"));
}

TEST_F(RegisterSubmission, OnlyTheHeadOfALargeAnswerIsKept) {
  const std::size_t size = 8 * 1024 * 1024;
  std::string body(size, 'x');
  body.replace(0, 5, "first");
  server_.script({{500, body, "text/plain"}});
  const RunResult r = submit(server_.base_url(), {one_target()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("    body: first" + std::string(65536 - 5, 'x') + "\xE2\x80\xA6 (" +
                              std::to_string(size - 65536) + " more bytes)\n"))
      << r.err.substr(0, 200) << " ... " << r.err.size() << " bytes";
}

TEST_F(RegisterSubmission, AnswersAreDecodedByTheCharacterSetTheyName) {
  struct Case {
    std::string content_type;
    std::string shown;
  };
  const Case cases[] = {
      {"text/plain; charset=iso-8859-1", "caf\xC3\xA9"},
      {"text/plain; charset=\"ISO-8859-1\"", "caf\xC3\xA9"},
      {"text/plain;charset=windows-1252", "caf\xC3\xA9"},
      {"text/plain", "caf\xEF\xBF\xBD"},
      {"text/plain; charset=x-no-such-set", "caf\xEF\xBF\xBD"},
  };
  const std::string target = one_target();
  for (const Case& c : cases) {
    RegistryServer registry;
    registry.script({{500, "caf\xE9", c.content_type}});
    const RunResult r = submit(registry.base_url(), {target});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("    body: " + c.shown + "\n")) << c.content_type << "\n" << r.err;
  }
}

TEST_F(RegisterSubmission, SslCertDirIsTrustedBesideSslCertFile) {
  TestCa ca;
  RegistryServer secure(ca.server_files());
  // An OpenSSL hashed directory holding the private CA.
  std::filesystem::create_directories(ca.dir / "certs");
  std::filesystem::copy_file(ca.ca_file(), ca.dir / "certs/ca.pem");
  ASSERT_EQ(std::system(("openssl rehash '" + ca.dir / "certs" + "' >/dev/null 2>&1").c_str()), 0);
  RunOptions options;
  options.env["SSL_CERT_DIR"] = ca.dir / "certs";
  const RunResult r = submit(secure.base_url(), {one_target()}, {}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(secure.requests().size(), 3u);
}

TEST_F(RegisterRun, TargetNamesWithLineBreaksCannotBeHashed) {
  const std::string cases[] = {"a\nb", "a\rb"};
  for (const std::string& name : cases) {
    const std::string path = write_manifest("m.json", manifest_json(name == "a\nb" ? "a\\nb" : "a\\rb", kHashA));
    const RunResult r = dry_run({name + ":" + path});
    EXPECT_EQ(r.exit_code, 1);
    const std::string shown = name == "a\nb" ? "a\\u000ab" : "a\\u000db";
    EXPECT_EQ(r.err, "Error: register subcommand\n\nCaused by:\n    cannot derive the build hash: target name " + shown +
                         " holds a line feed or carriage return\n");
    // A given build hash needs no derivation.
    EXPECT_EQ(dry_run({name + ":" + path}, {"--build-hash", "sha256:given"}).exit_code, 0);
  }
}

}  // namespace
}  // namespace novat::testing
