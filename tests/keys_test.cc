// generate-keys, pubkey and self-test run as the built binary: files, their
// permission bits, the exact standard output and standard error, and the error
// reports.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/openssl_reference.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

// Lines that follow "Generated keypair in <dir>" in the summary. Only the two seed files show a
// mode, and the ML-DSA-65 public key is 1952 bytes against 32 for each other file.
const std::string kSummaryTail =
    "  ed25519.seed   (32B, mode 0600)\n"
    "  ed25519.pub    (32B)\n"
    "  mldsa65.secret (32B, mode 0600)\n"
    "  mldsa65.pub    (1952B)\n";

// Masks with 07777, so the setuid, setgid and sticky bits are kept and the file type is dropped;
// for example, st_mode 0100600 gives 0600. A path that stat cannot reach gives 0xffff, which no
// expected mode equals, so the check fails instead of matching by chance.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

// Without a umask the child keeps the one the test runner has; a given value is passed through to
// run_tool.
RunResult generate(const std::string& dir, std::optional<unsigned> umask = std::nullopt) {
  RunOptions options;
  options.umask = umask;
  return run_tool({"generate-keys", "--output-dir", dir}, options);
}

RunResult pubkey(const std::string& ed, const std::string& ml, const std::string& key_id) {
  return run_tool({"pubkey", "--ed25519-seed", ed, "--mldsa-secret", ml, "--key-id", key_id});
}

// None of a, b or c exists beforehand. The summary goes to stderr only and stdout stays empty.
TEST(GenerateKeys, WritesFourKeyFilesIntoNewNestedDirectoryAndSummarises) {
  TempDir tmp;
  const std::string dir = tmp / "a/b/c";
  RunResult r = generate(dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Generated keypair in " + dir + "\n" + kSummaryTail);
  EXPECT_EQ(read_file(dir + "/ed25519.seed").size(), 32u);
  EXPECT_EQ(read_file(dir + "/ed25519.pub").size(), 32u);
  EXPECT_EQ(read_file(dir + "/mldsa65.secret").size(), 32u);
  EXPECT_EQ(read_file(dir + "/mldsa65.pub").size(), 1952u);
}

TEST(GenerateKeys, SeedFilesAre0600WhateverTheUmaskAndPublicFilesFollowIt) {
  const struct {
    unsigned umask;
    unsigned public_mode;
  } cases[] = {{0000, 0644}, {0022, 0644}, {0077, 0600}};  // never writable by group or others
  for (const auto& c : cases) {
    TempDir tmp;
    RunResult r = generate(tmp.path(), c.umask);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of(tmp / "ed25519.seed"), 0600u) << c.umask;
    EXPECT_EQ(mode_of(tmp / "mldsa65.secret"), 0600u) << c.umask;
    EXPECT_EQ(mode_of(tmp / "ed25519.pub"), c.public_mode) << c.umask;
    EXPECT_EQ(mode_of(tmp / "mldsa65.pub"), c.public_mode) << c.umask;
  }
}

// The old seed files are widened to 0644 and 0666 before the second run, which uses umask 0. This
// shows that replacing them narrows them back to 0600 rather than keeping the old bits.
TEST(GenerateKeys, ReplacesAnExistingPairAndNarrowsOldSeedFiles) {
  TempDir tmp;
  ASSERT_EQ(generate(tmp.path()).exit_code, 0);
  const std::string old_ed = read_file(tmp / "ed25519.seed");
  const std::string old_ml = read_file(tmp / "mldsa65.secret");
  ::chmod((tmp / "ed25519.seed").c_str(), 0644);
  ::chmod((tmp / "mldsa65.secret").c_str(), 0666);

  RunResult r = generate(tmp.path(), 0);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the start is compared, because the text after "Replaced the previous key files in <dir>:
  // " is not fixed by this test.
  EXPECT_TRUE(r.err.starts_with("Generated keypair in " + tmp.path() + "\n" + kSummaryTail +
                                 "Replaced the previous key files in " + tmp.path() + ": "))
      << r.err;
  EXPECT_NE(read_file(tmp / "ed25519.seed"), old_ed);
  EXPECT_NE(read_file(tmp / "mldsa65.secret"), old_ml);
  EXPECT_EQ(mode_of(tmp / "ed25519.seed"), 0600u);
  EXPECT_EQ(mode_of(tmp / "mldsa65.secret"), 0600u);
}

// An empty --output-dir writes into the working directory, and the summary prints the empty path
// as given.
TEST(GenerateKeys, EmptyDirectoryMeansTheCurrentOne) {
  TempDir tmp;
  RunOptions options;
  options.cwd = tmp.path();
  RunResult r = run_tool({"generate-keys", "--output-dir", ""}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Generated keypair in \n" + kSummaryTail);
  EXPECT_EQ(read_file(tmp / "mldsa65.pub").size(), 1952u);
}

// A regular file at the output path gives EEXIST (17), and a path below a file gives ENOTDIR (20).
// Both carry the "create output dir" context naming the full path.
TEST(GenerateKeys, OutputDirBlockedByAFileFailsWithContext) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  RunResult r = generate(tmp / "file");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: create output dir " + (tmp / "file") + "\n\nCaused by:\n    File exists (os error 17)\n");

  r = generate(tmp / "file/sub");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: create output dir " + (tmp / "file/sub") + "\n\nCaused by:\n    Not a directory (os error 20)\n");
}

// The byte 0xfe is not valid UTF-8. The report shows it as U+FFFD (bytes EF BF BD), while the
// directory actually created keeps the raw byte, as the read on the last line checks.
TEST(GenerateKeys, DirectoryNameThatIsNotUtf8IsShownWithReplacementCharacter) {
  TempDir tmp;
  RunResult r = generate(tmp / "k\xfe");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Generated keypair in " + (tmp / "k\xef\xbf\xbd") + "\n" + kSummaryTail);
  EXPECT_EQ(read_file(tmp / "k\xfe/ed25519.pub").size(), 32u);
}

// Sorted names, so the listings below can be compared as whole vectors.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A directory sits where the last key file goes, so that write fails with EISDIR (21). The three
// files written earlier still hold their old contents, and the listing shows no extra temporary
// names left behind.
TEST(GenerateKeys, AFileThatCannotBePutInPlaceIsNamedAndTheOldPairStandsWhole) {
  TempDir tmp;
  ASSERT_EQ(generate(tmp.path()).exit_code, 0);
  const std::string old_seed = read_file(tmp / "ed25519.seed");
  const std::string old_pub = read_file(tmp / "ed25519.pub");
  const std::string old_secret = read_file(tmp / "mldsa65.secret");
  std::filesystem::remove(tmp / "mldsa65.pub");
  std::filesystem::create_directory(tmp / "mldsa65.pub");  // in the way of the last file
  RunResult r = generate(tmp.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write key file " + (tmp / "mldsa65.pub") + "\n\nCaused by:\n    Is a directory (os error 21)\n");
  EXPECT_EQ(read_file(tmp / "ed25519.seed"), old_seed);
  EXPECT_EQ(read_file(tmp / "ed25519.pub"), old_pub);
  EXPECT_EQ(read_file(tmp / "mldsa65.secret"), old_secret);
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{"ed25519.pub", "ed25519.seed", "mldsa65.pub", "mldsa65.secret"}));
}

// The seed path is a symlink, the secret is a hard link, and the public file is a world-writable
// plant. After the run, the link targets are unchanged and each key path is a new regular file
// with one link, owned by the runner.
TEST(GenerateKeys, LinksAndForeignFilesAtKeyPathsAreReplacedNeverWrittenInto) {
  TempDir tmp;
  const std::string dir = tmp / "keys";
  std::filesystem::create_directory(dir);
  write_file(tmp / "target", "target");
  write_file(tmp / "linked", "linked");
  std::filesystem::create_symlink(tmp / "target", dir + "/ed25519.seed");
  std::filesystem::create_hard_link(tmp / "linked", dir + "/mldsa65.secret");
  write_file(dir + "/ed25519.pub", "planted");
  ::chmod((dir + "/ed25519.pub").c_str(), 0666);
  // As root, the planted file also belongs to another user.
  const bool foreign = ::geteuid() == 0 && ::chown((dir + "/ed25519.pub").c_str(), 65534, 65534) == 0;

  RunResult r = generate(dir, 022);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tmp / "target"), "target");
  EXPECT_EQ(read_file(tmp / "linked"), "linked");
  // The target keeps the mode it was written with, which shows the 0600 for the seed was not
  // applied through the symlink.
  EXPECT_EQ(mode_of(tmp / "target"), 0644u);
  for (const char* name : {"ed25519.seed", "ed25519.pub", "mldsa65.secret", "mldsa65.pub"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << name << (foreign ? " (was another user's)" : "");
  }
  EXPECT_EQ(read_file(dir + "/ed25519.seed").size(), 32u);
  EXPECT_EQ(mode_of(dir + "/ed25519.seed"), 0600u);
  EXPECT_EQ(mode_of(dir + "/mldsa65.secret"), 0600u);
  EXPECT_EQ(mode_of(dir + "/ed25519.pub"), 0644u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"ed25519.pub", "ed25519.seed", "mldsa65.pub", "mldsa65.secret"}));
}

// Directories the tool creates are 0700 even with umask 0. The existing parent, set to 0755 first,
// is left unchanged.
TEST(GenerateKeys, DirectoriesItCreatesAreOwnerOnly) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  RunResult r = generate(tmp / "a/b", 0);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);
  EXPECT_EQ(mode_of(tmp.path()), 0755u);  // an existing directory is left as it is
}

TEST(GenerateKeys, TwoRunsDrawDifferentSeeds) {
  TempDir a, b;
  ASSERT_EQ(generate(a.path()).exit_code, 0);
  ASSERT_EQ(generate(b.path()).exit_code, 0);
  EXPECT_NE(read_file(a / "ed25519.seed"), read_file(b / "ed25519.seed"));
  EXPECT_NE(read_file(a / "mldsa65.secret"), read_file(b / "mldsa65.secret"));
}

// Expected pubkey JSON: keys in alphabetical order, a two-space indent and a trailing newline.
// key_id_json is passed already quoted and escaped, so a test can supply the exact escaped form.
std::string expected_json(const std::string& ed_b64, const std::string& fingerprint, const std::string& key_id_json,
                          const std::string& ml_b64) {
  return "{\n"
         "  \"algorithms\": {\n"
         "    \"classical\": \"Ed25519\",\n"
         "    \"pqc\": \"ML-DSA-65\"\n"
         "  },\n"
         "  \"delegation_scope\": \"infra:attest\",\n"
         "  \"ed25519_pubkey_b64\": \"" + ed_b64 + "\",\n"
         "  \"fingerprint_sha256\": \"" + fingerprint + "\",\n"
         "  \"identity_type\": \"node\",\n"
         "  \"key_id\": " + key_id_json + ",\n"
         "  \"ml_dsa_65_pubkey_b64\": \"" + ml_b64 + "\"\n"
         "}\n";
}

TEST(Pubkey, PrintsThePublicFilesOfAGeneratedPairAsJsonAndCopyBlock) {
  TempDir tmp;
  ASSERT_EQ(generate(tmp.path()).exit_code, 0);
  const std::string ed_pub = read_file(tmp / "ed25519.pub");
  const std::string ml_pub = read_file(tmp / "mldsa65.pub");
  const std::string ed_b64 = openssl_base64(ed_pub);
  const std::string ml_b64 = openssl_base64(ml_pub);
  // The fingerprint is SHA-256 over the Ed25519 public key followed by the ML-DSA-65 public key,
  // in that order.
  const std::string fingerprint = openssl_sha256_hex(ed_pub + ml_pub);

  RunResult r = pubkey(tmp / "ed25519.seed", tmp / "mldsa65.secret", "ci-node-1");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, expected_json(ed_b64, fingerprint, "\"ci-node-1\"", ml_b64));
  EXPECT_EQ(r.err,
            "\n── bless this CI keypair ──\n"
            "key_id: ci-node-1\n"
            "signing_ed25519: " + ed_b64 + "\n"
            "signing_ml_dsa_65: " + ml_b64 + "\n"
            "fingerprint: " + fingerprint + "\n"
            "scope: infra:attest\n");

  // A second run must give byte-identical output, so neither stream may depend on time or
  // randomness.
  RunResult again = pubkey(tmp / "ed25519.seed", tmp / "mldsa65.secret", "ci-node-1");
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(again.err, r.err);
}

// RFC 8032 section 7.1, test 1: the seed's public key is published.
TEST(Pubkey, Ed25519KeyOfRfc8032SeedIsThePublishedOne) {
  TempDir tmp;
  const unsigned char seed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                  0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                  0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  const unsigned char pub[32] = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                 0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
  write_file(tmp / "ed", std::string(reinterpret_cast<const char*>(seed), 32));
  // Thirty-two zero bytes have the only length checked for the ML-DSA-65 seed. Only the Ed25519
  // field is compared here.
  write_file(tmp / "ml", std::string(32, '\0'));
  RunResult r = pubkey(tmp / "ed", tmp / "ml", "k");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string b64 = openssl_base64(std::string(reinterpret_cast<const char*>(pub), 32));
  EXPECT_NE(r.out.find("\"ed25519_pubkey_b64\": \"" + b64 + "\""), std::string::npos) << r.out;
}

TEST(Pubkey, KeyIdIsJsonEscapedInJsonAndUnchangedInCopyBlock) {
  TempDir tmp;
  write_file(tmp / "ed", std::string(32, '\1'));
  write_file(tmp / "ml", std::string(32, '\2'));
  const std::string key_id = "q\"b\\s\té\x1f/";
  RunResult r = pubkey(tmp / "ed", tmp / "ml", key_id);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  \"key_id\": \"q\\\"b\\\\s\\té\\u001f/\",\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("key_id: " + key_id + "\n"), std::string::npos) << r.err;
}

TEST(Pubkey, BothFilesAreReadBeforeAnyLengthCheck) {
  TempDir tmp;
  write_file(tmp / "ed", std::string(31, 'x'));
  // The Ed25519 seed is one byte short, yet the report is about the missing ML-DSA-65 file. So
  // both files are read before either length is checked.
  RunResult r = pubkey(tmp / "ed", tmp / "missing", "k");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: read key at " + (tmp / "missing") + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// When both lengths are wrong (33 and 31), the Ed25519 error wins. A public-key-sized 1952-byte
// file is rejected like any other wrong length.
TEST(Pubkey, WrongSeedLengthsAreReportedWithTheirPrefixEd25519First) {
  const struct {
    std::size_t ed;
    std::size_t ml;
    const char* message;
    const char* file;  // the file named as the cause
  } cases[] = {
      {31, 32, "Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 31", "ed"},
      {0, 0, "Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 0", "ed"},
      {33, 31, "Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 33", "ed"},
      {1952, 32, "Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 1952", "ed"},
      {32, 33, "ML-DSA-65 seed: Invalid private key: ML-DSA-65 seed must be 32 bytes, got 33", "ml"},
      {32, 0, "ML-DSA-65 seed: Invalid private key: ML-DSA-65 seed must be 32 bytes, got 0", "ml"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp / "ed", std::string(c.ed, '\0'));
    write_file(tmp / "ml", std::string(c.ml, '\0'));
    RunResult r = pubkey(tmp / "ed", tmp / "ml", "k");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The cause line names the option that supplied the rejected file.
    const std::string option = std::string(c.file) == "ed" ? "--ed25519-seed" : "--mldsa-secret";
    EXPECT_EQ(r.err, std::string("Error: ") + c.message + "\n\nCaused by:\n    the seed file " + (tmp / c.file) +
                         ", given by " + option + "\n");
  }
}

// On devices with no end the tool stops after the 33rd byte and reports "got more than 32" instead
// of a count. Because of that limit, the read finishes even on /dev/zero.
TEST(Pubkey, EndlessSeedFileIsCutAfterOneByteTooMany) {
  TempDir tmp;
  write_file(tmp / "ml", std::string(32, '\0'));
  for (const std::string& ed : {std::string("/dev/zero"), std::string("/dev/urandom")}) {
    RunResult r = pubkey(ed, tmp / "ml", "k");
    EXPECT_EQ(r.exit_code, 1) << ed;
    EXPECT_EQ(r.err, "Error: Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got more than 32\n\n"
                     "Caused by:\n    the seed file " + ed + ", given by --ed25519-seed\n")
        << ed;
  }
}

TEST(SelfTestCommand, PrintsOkTwiceInARow) {
  // Two runs in a row must each print OK with an empty stderr.
  for (int i = 0; i < 2; ++i) {
    RunResult r = run_tool({"self-test"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "novat-build-sign self-test: OK\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace novat::testing
