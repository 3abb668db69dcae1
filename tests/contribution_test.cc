// `sign` with --on-behalf-of and --delegation-ref, run as the built binary:
// where the contribution lands for each environment, its file name, its
// signatures checked from the file alone, and the failure of an unwritable
// outbox.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/canonical.h"
#include "core/json/reader.h"
#include "tests/support/openssl_reference.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kArrow = "\xE2\x86\x92";
constexpr std::string_view kKind = "build_manifest_contribution";
const std::string kEdSeed(32, '\x31');
const std::string kMlSeed(32, '\x32');

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> decode(const std::string& text) {
  Result<std::vector<std::uint8_t>> out = base64_decode(text);
  EXPECT_TRUE(out) << text;
  return out ? *out : std::vector<std::uint8_t>{};
}

// Ed25519 verification by OpenSSL alone, the key derived from the seed file's bytes.
bool openssl_ed25519_verifies(const std::string& message, const std::vector<std::uint8_t>& signature) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(kEdSeed.data()), kEdSeed.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key != nullptr && ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

struct Fixture {
  TempDir dir;
  std::string ed = dir / "ed25519.seed";
  std::string ml = dir / "mldsa65.secret";
  Fixture() {
    write_file(ed, kEdSeed);
    write_file(ml, kMlSeed);
    // Private, as a pipeline keeps them: a seed others may read is warned of.
    ::chmod(ed.c_str(), 0600);
    ::chmod(ml.c_str(), 0600);
  }
};

std::vector<std::string> sign_args(const Fixture& f, std::string_view build_id, std::string_view target) {
  return {"sign",         "--primitive",      "warden",           "--build-id",   std::string(build_id),
          "--target",     std::string(target), "--binary-hash",   "sha256:abc",   "--binary-version",
          "1.2.3",        "--ed25519-seed",   f.ed,               "--mldsa-secret", f.ml,
          "--key-id",     "node-1",           "--on-behalf-of",   "human-key-9",  "--delegation-ref",
          "grant-42"};
}

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

std::string contribution_line(const std::string& path) {
  return "CC-native manifest Contribution " + std::string(kArrow) + " " + path + "\n";
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs sign with -o, so the manifest goes to a file and standard output must stay empty; the
// contribution is then checked using only the bytes of that file, the seeds and OpenSSL.
TEST(Contribution, SignWritesAContributionWhoseSignaturesVerifyFromTheFileAlone) {
  Fixture f;
  const std::string home = f.dir / "home";
  const std::string manifest_path = f.dir / "manifest.json";
  RunOptions options;
  options.env["NOVAT_HOME"] = home;
  // The NOVAT_HOME root is used as it stands, with no "novat" subdirectory added, as the expected
  // path below shows.
  RunResult r = run_tool(with(sign_args(f, "b-7", "x86_64-unknown-linux-gnu"), {"-o", manifest_path}), options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The contribution path is ROOT/ceg/outbox/build_manifest_contribution/BUILD_ID-TARGET.json;
  // here "b-7" and "x86_64-unknown-linux-gnu" are joined by one hyphen.
  const std::string path = home + "/ceg/outbox/build_manifest_contribution/b-7-x86_64-unknown-linux-gnu.json";
  // The order on standard error is fixed: the manifest line first, then the contribution line.
  EXPECT_EQ(r.err, "Signed manifest written to " + manifest_path + "\n" + contribution_line(path));
  EXPECT_EQ(r.out, "");

  const std::string manifest = read_file(manifest_path);
  const std::string file = read_file(path);
  // The last byte is checked, so the JSON must be written with no trailing newline.
  EXPECT_EQ(file.back(), '}');
  Result<json::Value> object = json::parse(file);
  ASSERT_TRUE(object) << object.error().message();
  Result<json::Value> manifest_value = json::parse(manifest);
  ASSERT_TRUE(manifest_value);
  // One timestamp serves three fields: the manifest's generated_at must equal the contribution's
  // created_at and the envelope's signed_at.
  const std::string generated_at = manifest_value->find("generated_at")->as_string();

  const json::Value* body = object->find("body");
  ASSERT_NE(body, nullptr);
  const json::Value& envelope = *body->find("signed_envelope");
  EXPECT_EQ(object->find("created_at")->as_string(), generated_at);
  EXPECT_EQ(envelope.find("signed_at")->as_string(), generated_at);
  // The manifest hash is recomputed by the OpenSSL reference over the manifest file's exact bytes,
  // as a lowercase-hex string.
  EXPECT_EQ(envelope.find("build")->find("manifest_hash")->as_string(), openssl_sha256_hex(manifest));
  EXPECT_EQ(envelope.find("build")->find("binary_hash")->as_string(), "sha256:abc");

  // Both signatures cover the canonical JSON of signed_envelope, recomputed here from the parsed
  // file, so any change to an envelope field breaks verification.
  Result<std::string> canonical = json::canonical_json(envelope);
  ASSERT_TRUE(canonical);
  const std::vector<std::uint8_t> ed = decode(body->find("ed25519_signature_base64")->as_string());
  const std::vector<std::uint8_t> ml = decode(body->find("mldsa65_signature_base64")->as_string());
  EXPECT_TRUE(openssl_ed25519_verifies(*canonical, ed));

  // The ML-DSA-65 public key is rebuilt from the same two seeds the fixture wrote; the result is
  // dereferenced unchecked.
  const HybridKeyPair keys = *HybridKeyPair::from_seeds(bytes_of(kEdSeed), bytes_of(kMlSeed));
  // The ML-DSA signature covers the canonical bytes followed by the Ed25519 signature; it verifies
  // only on that concatenation, and the negative check on the canonical bytes alone proves the
  // binding.
  std::vector<std::uint8_t> bound = bytes_of(*canonical);
  bound.insert(bound.end(), ed.begin(), ed.end());
  EXPECT_TRUE(verify_mldsa65(keys.mldsa65_public_key(), bound, ml).value());
  EXPECT_FALSE(verify_mldsa65(keys.mldsa65_public_key(), bytes_of(*canonical), ml).value());
}

// Without -o the manifest goes to standard output, and manifest_hash must be the SHA-256 of
// exactly those bytes.
TEST(Contribution, ManifestHashCoversTheBytesWrittenToStandardOutput) {
  Fixture f;
  RunOptions options;
  options.env["NOVAT_HOME"] = f.dir / "home";
  RunResult r = run_tool(sign_args(f, "b", "t"), options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string path = f.dir / "home/ceg/outbox/build_manifest_contribution/b-t.json";
  // With no manifest file, the contribution line is the only thing written to standard error.
  EXPECT_EQ(r.err, contribution_line(path));
  Result<json::Value> object = json::parse(read_file(path));
  ASSERT_TRUE(object);
  const json::Value& build = *object->find("body")->find("signed_envelope")->find("build");
  EXPECT_EQ(build.find("manifest_hash")->as_string(), openssl_sha256_hex(r.out));
}

TEST(Contribution, OutboxRootComesFromNovatHomeThenHomeThenUserProfileThenTheWorkingDirectory) {
  Fixture f;
  const std::string tail = "/ceg/outbox/build_manifest_contribution/b-t.json";
  // The cases go down the fallback chain. An empty NOVAT_HOME is passed over like an absent one,
  // which is why the second case expects h/novat. Only NOVAT_HOME is used without an added "novat"
  // directory.
  const struct {
    std::map<std::string, std::optional<std::string>> env;
    std::string printed;  // the path on standard error, relative to the fixture
  } cases[] = {
      {{{"NOVAT_HOME", f.dir / "nh"}, {"HOME", f.dir / "h"}, {"USERPROFILE", f.dir / "p"}}, "nh"},
      {{{"NOVAT_HOME", ""}, {"HOME", f.dir / "h"}}, "h/novat"},
      {{{"HOME", std::nullopt}, {"USERPROFILE", f.dir / "p"}}, "p/novat"},
      {{{"HOME", std::nullopt}}, "./novat"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.env = c.env;
    // The working directory is the fixture, so the last case's relative root lands inside it.
    options.cwd = f.dir.path();
    RunResult r = run_tool(sign_args(f, "b", "t"), options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The printed path is relative ("./novat/...") in the last case and absolute under the fixture
    // otherwise.
    const std::string printed = c.printed.starts_with("./") ? c.printed + tail : (f.dir / c.printed) + tail;
    EXPECT_EQ(r.err, contribution_line(printed));
    // For the existence check, the "./" is stripped so the relative path resolves against the
    // fixture directory, which is the tool's working directory.
    EXPECT_TRUE(fs::is_regular_file(c.printed.starts_with("./") ? (f.dir / c.printed.substr(2)) + tail
                                                                : (f.dir / c.printed) + tail))
        << c.printed;
  }
}

// Worked example: "release/1.2 beta" becomes "release_1.2_beta". The two-byte character after
// "caf" becomes a single "_", so one replacement is made per character, not per byte. The build
// and target parts are then joined with "-".
TEST(Contribution, FileNameReplacesSlashesSpacesAndEachNonAsciiCharacter) {
  Fixture f;
  RunOptions options;
  options.env["NOVAT_HOME"] = f.dir / "home";
  RunResult r = run_tool(sign_args(f, "release/1.2 beta", "x86_64-caf\xC3\xA9"), options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_in(f.dir / "home/ceg/outbox/build_manifest_contribution"),
            std::vector<std::string>{"release_1.2_beta-x86_64-caf_.json"});
}

TEST(Contribution, ARerunForTheSameBuildAndTargetReplacesTheFile) {
  Fixture f;
  RunOptions options;
  options.env["NOVAT_HOME"] = f.dir / "home";
  const std::string path = f.dir / "home/ceg/outbox/build_manifest_contribution/b-t.json";
  ASSERT_EQ(run_tool(sign_args(f, "b", "t"), options).exit_code, 0);
  const std::string first = read_file(path);
  RunResult again = run_tool(sign_args(f, "b", "t"), options);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  Result<json::Value> object = json::parse(read_file(path));
  Result<json::Value> manifest = json::parse(again.out);
  ASSERT_TRUE(object && manifest);
  // The second run's file: its generated_at is the second manifest's.
  EXPECT_EQ(object->find("created_at")->as_string(), manifest->find("generated_at")->as_string());
  // The file's bytes must differ from the first run's, which shows it was actually rewritten.
  EXPECT_NE(read_file(path), first);
  // The outbox still holds just one file, so a rerun replaces the contribution rather than adding
  // a second one.
  EXPECT_EQ(names_in(f.dir / "home/ceg/outbox/build_manifest_contribution"), std::vector<std::string>{"b-t.json"});
}

TEST(Contribution, AnotherBuildWhoseNameFiltersAlikeIsNotReplaced) {
  Fixture f;
  RunOptions options;
  options.env["NOVAT_HOME"] = f.dir / "home";
  // "release/1.2" with target "x86" filters to this name; each clash below filters to the same
  // name from a different build_id.
  const std::string path = f.dir / "home/ceg/outbox/build_manifest_contribution/release_1.2-x86.json";
  ASSERT_EQ(run_tool(sign_args(f, "release/1.2", "x86"), options).exit_code, 0);
  const std::string first = read_file(path);

  const struct {
    std::string build_id, target, shown_build, shown_target;
  } clashes[] = {
      {"release_1.2", "x86", "\"release_1.2\"", "\"x86\""},
      {"release:1.2", "x86", "\"release:1.2\"", "\"x86\""},
      {"release\xC3\xA9" "1.2", "x86", "\"release\xC3\xA9" "1.2\"", "\"x86\""},
      {"release\x1B" "1.2", "x86", "\"release\\u001b1.2\"", "\"x86\""},  // shown escaped
  };
  for (const auto& c : clashes) {
    const std::string manifest = f.dir / "m.json";
    RunResult r = run_tool(with(sign_args(f, c.build_id, c.target), {"-o", manifest}), options);
    // A clash exits with status 1. The -o file must not exist afterwards, because the clash is
    // found before the manifest is written.
    EXPECT_EQ(r.exit_code, 1) << c.build_id;
    // Found before anything is written: no manifest without its contribution.
    EXPECT_FALSE(std::filesystem::exists(manifest)) << c.build_id;
    EXPECT_EQ(r.err, "Error: write CEG outbox: Integrity check error: " + path +
                         " already holds the contribution of build_id \"release/1.2\" for target \"x86\"; refusing "
                         "to replace it with the contribution of build_id " + c.shown_build + " for target " +
                         c.shown_target + "\n")
        << c.build_id;
    // The existing contribution must remain byte-for-byte unchanged after every refused run.
    EXPECT_EQ(read_file(path), first) << c.build_id;
  }
  EXPECT_EQ(names_in(f.dir / "home/ceg/outbox/build_manifest_contribution"),
            std::vector<std::string>{"release_1.2-x86.json"});
}

TEST(Contribution, AFileInTheOutboxThatIsNoContributionIsReplaced) {
  Fixture f;
  RunOptions options;
  options.env["NOVAT_HOME"] = f.dir / "home";
  const std::string dir = f.dir / "home/ceg/outbox/build_manifest_contribution";
  fs::create_directories(dir);
  // Four contents are tried: not JSON, another kind, the right kind but no build fields, and an
  // empty file. Each of them is overwritten without complaint.
  for (const std::string& content : {std::string("not json"), std::string("{\"kind\": \"other\"}"),
                                     std::string("{\"kind\": \"build_manifest_contribution\"}"), std::string()}) {
    write_file(dir + "/b-t.json", content);
    RunResult r = run_tool(sign_args(f, "b", "t"), options);
    ASSERT_EQ(r.exit_code, 0) << content << r.err;
    EXPECT_TRUE(json::parse(read_file(dir + "/b-t.json"))) << content;
  }
}

// Returns the permission bits, including setuid, setgid and sticky. A failed stat returns 0xffff,
// which matches no expected mode, so a missing path fails the comparison.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

// Umask 027 clears group write and all bits for others: the expected 0640 and 0750 are 0666 and
// 0777 with those bits removed. This applies to every new directory, the NOVAT_HOME root included.
TEST(Contribution, OutboxFileAndNewDirectoriesFollowTheUmask) {
  Fixture f;
  RunOptions options;
  options.env["NOVAT_HOME"] = f.dir / "home";
  options.umask = 027;
  ASSERT_EQ(run_tool(sign_args(f, "b", "t"), options).exit_code, 0);
  EXPECT_EQ(mode_of(f.dir / "home/ceg/outbox/build_manifest_contribution/b-t.json"), 0640u);
  EXPECT_EQ(mode_of(f.dir / "home/ceg/outbox/build_manifest_contribution"), 0750u);
  EXPECT_EQ(mode_of(f.dir / "home"), 0750u);
}

// The outbox is opened (and locked) before the manifest is written, so an
// outbox that cannot be made fails the run with nothing written.
TEST(Contribution, UnwritableOutboxFailsSignBeforeTheManifestIsWritten) {
  Fixture f;
  // A regular file used as NOVAT_HOME makes creating the outbox beneath it fail with an I/O error.
  const std::string blocker = f.dir / "not-a-dir";
  write_file(blocker, "x");
  const std::string manifest_path = f.dir / "manifest.json";
  RunOptions options;
  options.env["NOVAT_HOME"] = blocker;
  RunResult r = run_tool(with(sign_args(f, "b", "t"), {"-o", manifest_path}), options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write CEG outbox: Integrity check error: CEG outbox io: Not a directory (os error 20)\n");
  // Because the outbox is opened first, the failure leaves no manifest behind.
  EXPECT_FALSE(fs::exists(manifest_path));
}

TEST(Contribution, OnBehalfOfWithoutDelegationRefWritesNothing) {
  Fixture f;
  const std::string home = f.dir / "home";
  RunOptions options;
  options.env["NOVAT_HOME"] = home;
  std::vector<std::string> args = sign_args(f, "b", "t");
  // This relies on sign_args putting --delegation-ref and its value last.
  args.resize(args.size() - 2);  // drop --delegation-ref grant-42
  RunResult r = run_tool(args, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without a delegation reference, no contribution is made: standard error is empty and
  // NOVAT_HOME is never created, but the manifest is still printed as valid JSON.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(json::parse(r.out));
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace novat::testing
