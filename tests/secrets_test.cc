// Secret material never leaves the seed files: every subcommand runs as the
// built binary with -v, succeeding and failing, and neither standard stream nor
// any file it writes may hold a seed, an expanded secret key or the registry
// token in any of the encodings a careless message would use (raw bytes, hex in
// either case, Base64 at any byte alignment, URL-safe Base64).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/mldsa65/mldsa65.h"
#include "tests/process.h"
#include "tests/support/openssl_reference.h"
#include "tests/support/scratch_files.h"
#include "tests/registry_server.h"
#include "tool/entry.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "tok-5d3c9a17e2b84f60-never-shown";

std::string hex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string url_safe(std::string b64) {
  std::replace(b64.begin(), b64.end(), '+', '-');
  std::replace(b64.begin(), b64.end(), '/', '_');
  return b64;
}

// One secret and the texts that would betray it.
struct Secret {
  std::string label;
  std::vector<std::string> needles;
};

// Raw, hex and Base64 forms of `bytes`. Base64 of a secret embedded in a
// longer blob depends on where it starts modulo 3, so the characters that
// stand for the secret's bytes alone are taken for each of the three offsets.
Secret secret_forms(const std::string& label, const std::string& bytes) {
  Secret s{label, {bytes, hex(bytes, false), hex(bytes, true)}};
  for (std::size_t offset = 0; offset < 3; ++offset) {
    std::string b64 = openssl_base64(std::string(offset, '\0') + bytes);
    const std::size_t skip = offset == 0 ? 0 : 4;
    b64 = b64.substr(skip, b64.size() - skip - 4);
    s.needles.push_back(b64);
    s.needles.push_back(url_safe(b64));
  }
  return s;
}

std::string sha512(const std::string& bytes) {
  std::string out(SHA512_DIGEST_LENGTH, '\0');
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Every secret that follows from the two seeds: the seeds, the Ed25519
// expanded key (clamped scalar and nonce prefix, the halves of SHA-512 of the
// seed), and the ML-DSA-65 secret key past its public first part: K, tr, and
// the start of s1.
std::vector<Secret> secrets_of(const std::string& label, const std::string& ed_seed, const std::string& ml_seed) {
  std::vector<Secret> out;
  out.push_back(secret_forms(label + " Ed25519 seed", ed_seed));
  out.push_back(secret_forms(label + " ML-DSA-65 seed", ml_seed));

  const std::string h = sha512(ed_seed);
  std::string scalar = h.substr(0, 32);
  out.push_back(secret_forms(label + " Ed25519 hash low half", scalar));
  scalar[0] = static_cast<char>(scalar[0] & 0xf8);
  scalar[31] = static_cast<char>((scalar[31] & 0x7f) | 0x40);
  out.push_back(secret_forms(label + " Ed25519 clamped scalar", scalar));
  out.push_back(secret_forms(label + " Ed25519 nonce prefix", h.substr(32)));

  std::array<std::uint8_t, mldsa65::kSeedBytes> xi{};
  std::copy(ml_seed.begin(), ml_seed.end(), xi.begin());
  const mldsa65::KeyPair pair = mldsa65::keygen(xi);
  const auto sk = pair.secret_key.bytes();
  const std::string sk_bytes(reinterpret_cast<const char*>(sk.data()), sk.size());
  out.push_back(secret_forms(label + " ML-DSA-65 K", sk_bytes.substr(32, 32)));
  out.push_back(secret_forms(label + " ML-DSA-65 tr", sk_bytes.substr(64, 64)));
  out.push_back(secret_forms(label + " ML-DSA-65 s1 start", sk_bytes.substr(128, 48)));
  out.push_back(secret_forms(label + " ML-DSA-65 key past rho", sk_bytes.substr(32)));
  return out;
}

std::string random_bytes(std::uint32_t seed, std::size_t n) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

const std::string kHashA = "sha256:" + std::string(64, 'a');

class SecretsStayHidden : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "keys");
    fs::create_directories(dir_ / "work/src/sub");
    fs::create_directories(dir_ / "out");
    ed_ = random_bytes(20261212, 32);
    ml_ = random_bytes(12122026, 32);
    write_file(ed_path_, ed_);
    write_file(ml_path_, ml_);
    // Seed files of the wrong size, cut from the real seeds.
    write_file(short_ed_path_, ed_.substr(0, 31));
    write_file(long_ml_path_, ml_ + "x");
    seed_files_ = {ed_path_, ml_path_, short_ed_path_, long_ml_path_};
    secrets_ = secrets_of("fixed", ed_, ml_);
    // The 31-byte seed must not show up either; its 24-byte start is enough.
    secrets_.push_back(secret_forms("fixed Ed25519 seed start", ed_.substr(0, 24)));
    secrets_.push_back({"registry token", {kToken}});

    write_file(dir_ / "work/app.bin", "the executable\n");
    write_file(dir_ / "work/src/a.py", "print('a')\n");
    write_file(dir_ / "work/src/sub/b.py", "print('b')\n");
    write_file(dir_ / "work/extras.json", R"({"k": [1, 2, "three"]})");
  }

  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      if (seed_files_.contains(path)) continue;
      expect_clean("file " + path, read_file(path));
    }
  }

  // Checks one text against every needle of every known secret.
  void expect_clean(const std::string& where, const std::string& text) {
    for (const Secret& s : secrets_) {
      for (const std::string& needle : s.needles) {
        EXPECT_EQ(text.find(needle), std::string::npos) << s.label << " appears in " << where;
      }
    }
  }

  // Runs the tool with -v in front of `args` and checks both streams.
  RunResult run(const std::string& label, std::vector<std::string> args, int expected_exit,
                RunOptions options = {}) {
    args.insert(args.begin(), "-v");
    options.env.emplace("NO_COLOR", "1");
    options.env.emplace("NOVAT_HOME", dir_ / "home");
    options.env.emplace("REGISTRY_ADMIN_TOKEN", kToken);
    RunResult r = run_tool(args, options);
    EXPECT_EQ(r.exit_code, expected_exit) << label << "\n" << r.out << "\n" << r.err;
    expect_clean(label + " stdout", r.out);
    expect_clean(label + " stderr", r.err);
    return r;
  }

  std::vector<std::string> sign_args(const std::vector<std::string>& source, const std::string& out,
                                     const std::string& ed, const std::string& ml) {
    std::vector<std::string> a = {"sign",           "--primitive", "warden", "--build-id",     "r/1",
                                  "--target",       "x86_64",      "--binary-version", "1.0.0", "--ed25519-seed",
                                  ed,               "--mldsa-secret", ml,     "--key-id",       "ci-7"};
    a.insert(a.end(), source.begin(), source.end());
    if (!out.empty()) {
      a.push_back("-o");
      a.push_back(out);
    }
    return a;
  }

  std::string manifest_file(const std::string& name, const std::string& target, const std::string& hash) {
    const std::string path = dir_ / ("work/" + name);
    write_file(path,
               "{\"manifest_schema_version\":\"1.0\",\"primitive\":\"envoy\",\"build_id\":\"b-1\",\"target\":\"" +
                   target + "\",\"binary_hash\":\"" + hash +
                   "\",\"binary_version\":\"2.0\",\"generated_at\":\"2025-03-14T09:26:53+00:00\","
                   "\"manifest_hash\":\"sha256:" +
                   std::string(64, 'f') +
                   "\",\"signature\":{\"classical\":\"c\",\"classical_algorithm\":\"Ed25519\",\"pqc\":\"p\","
                   "\"pqc_algorithm\":\"ML-DSA-65\",\"key_id\":\"ci-7\"}}");
    return path;
  }

  std::vector<std::string> register_args(const std::vector<std::string>& targets, const std::string& ed,
                                         const std::string& ml) {
    std::vector<std::string> a = {"register", "--project",      "novat-envoy", "--binary-version", "2.0",
                                  "--build-id", "b-1",          "--ed25519-seed", ed,             "--mldsa-secret",
                                  ml,         "--key-id",       "ci-7"};
    for (const std::string& t : targets) {
      a.push_back("--target");
      a.push_back(t);
    }
    return a;
  }

  TempDir dir_;
  std::string ed_, ml_;
  const std::string ed_path_ = dir_ / "keys/ed25519.seed";
  const std::string ml_path_ = dir_ / "keys/mldsa65.secret";
  const std::string short_ed_path_ = dir_ / "keys/short.seed";
  const std::string long_ml_path_ = dir_ / "keys/long.secret";
  std::set<std::string> seed_files_;
  std::vector<Secret> secrets_;
};

TEST_F(SecretsStayHidden, NeedlesFindTheSecretWhereverItSits) {
  // The check itself: a secret Base64-encoded inside a longer blob, at each
  // offset, and its hex in either case, is found.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    const std::string blob = openssl_base64(std::string(offset + 5, 'q') + ml_ + "tail");
    bool found = false;
    for (const std::string& needle : secrets_[1].needles) found = found || blob.find(needle) != std::string::npos;
    EXPECT_TRUE(found) << offset;
  }
  EXPECT_NE(("x" + hex(ed_, true) + "y").find(secrets_[0].needles[2]), std::string::npos);
}

TEST_F(SecretsStayHidden, GenerateKeysShowsNoneOfTheNewSeeds) {
  const std::string gen = dir_ / "gen";
  run("generate-keys", {"generate-keys", "--output-dir", gen}, 0);
  const std::string ed = read_file(gen + "/ed25519.seed");
  const std::string ml = read_file(gen + "/mldsa65.secret");
  ASSERT_EQ(ed.size(), 32u);
  ASSERT_EQ(ml.size(), 32u);
  seed_files_.insert(gen + "/ed25519.seed");
  seed_files_.insert(gen + "/mldsa65.secret");
  const std::vector<Secret> generated = secrets_of("generated", ed, ml);
  secrets_.insert(secrets_.end(), generated.begin(), generated.end());

  // The same key pair used afterwards by pubkey and sign.
  run("pubkey of generated keys",
      {"pubkey", "--ed25519-seed", gen + "/ed25519.seed", "--mldsa-secret", gen + "/mldsa65.secret", "--key-id", "k"},
      0);
  run("sign with generated keys",
      sign_args({"--binary", dir_ / "work/app.bin"}, dir_ / "gen.json", gen + "/ed25519.seed", gen + "/mldsa65.secret"),
      0);
  write_file(dir_ / "blocker", "");
  run("generate-keys into a file", {"generate-keys", "--output-dir", dir_ / "blocker/keys"}, 1);
}

TEST_F(SecretsStayHidden, PubkeyAndSelfTest) {
  run("pubkey", {"pubkey", "--ed25519-seed", ed_path_, "--mldsa-secret", ml_path_, "--key-id", "ci-7"}, 0);
  run("pubkey short seed", {"pubkey", "--ed25519-seed", short_ed_path_, "--mldsa-secret", ml_path_, "--key-id", "k"},
      1);
  run("pubkey long secret", {"pubkey", "--ed25519-seed", ed_path_, "--mldsa-secret", long_ml_path_, "--key-id", "k"},
      1);
  run("self-test", {"self-test"}, 0);
}

TEST_F(SecretsStayHidden, SignEveryHashSourceAndTheContribution) {
  run("sign binary to file", sign_args({"--binary", dir_ / "work/app.bin", "--extras", dir_ / "work/extras.json"},
                                       dir_ / "out/bin.json", ed_path_, ml_path_),
      0);
  run("sign to stdout", sign_args({"--binary-hash", kHashA}, "", ed_path_, ml_path_), 0);
  run("sign tree", sign_args({"--tree", dir_ / "work", "--tree-include", "src"}, dir_ / "out/tree.json", ed_path_,
                             ml_path_),
      0);
  const RunResult contribution =
      run("sign with contribution",
          sign_args({"--binary-hash", kHashA, "--on-behalf-of", "alice", "--delegation-ref", "grant-1"},
                    dir_ / "out/c.json", ed_path_, ml_path_),
          0);
  EXPECT_TRUE(fs::exists(dir_ / "home/ceg/outbox/build_manifest_contribution/r_1-x86_64.json")) << contribution.err;
}

TEST_F(SecretsStayHidden, SignFailuresIncludingASeedFileGivenAsInput) {
  run("sign short seed", sign_args({"--binary-hash", kHashA}, dir_ / "out.json", short_ed_path_, ml_path_), 1);
  run("sign long secret", sign_args({"--binary-hash", kHashA}, dir_ / "out.json", ed_path_, long_ml_path_), 1);
  // A seed file passed where a readable input belongs: whatever the readers
  // complain about, they must not quote it.
  for (const std::string& seed : {ed_path_, ml_path_}) {
    run("sign binary = seed", sign_args({"--binary", seed}, dir_ / "x.json", ed_path_, ml_path_), 0);
    run("sign extras = seed", sign_args({"--binary-hash", kHashA, "--extras", seed}, "", ed_path_, ml_path_), 1);
    run("sign manifest-from = seed", sign_args({"--manifest-from", seed}, "", ed_path_, ml_path_), 1);
    run("sign extra hashes = seed",
        sign_args({"--tree", dir_ / "work", "--tree-extra-hashes-file", seed}, "", ed_path_, ml_path_), 1);
  }
  run("sign tree over the key directory", sign_args({"--tree", dir_ / "keys"}, "", ed_path_, ml_path_), 0);
  RunOptions outbox_blocked;
  outbox_blocked.env["NOVAT_HOME"] = dir_ / "work/app.bin";
  run("sign unwritable outbox",
      sign_args({"--binary-hash", kHashA, "--on-behalf-of", "a", "--delegation-ref", "g"}, dir_ / "o.json", ed_path_,
                ml_path_),
      1, outbox_blocked);
}

TEST_F(SecretsStayHidden, RegisterDryRunAndRealSubmissions) {
  const std::string target = "t:" + manifest_file("t.json", "t", kHashA);
  std::vector<std::string> dry = register_args({target}, ed_path_, ml_path_);
  dry.insert(dry.end(), {"--registry-url", "http://127.0.0.1:9", "--dry-run"});
  run("register dry-run", dry, 0);
  dry = register_args({"t:" + ed_path_}, ed_path_, ml_path_);
  dry.insert(dry.end(), {"--registry-url", "http://127.0.0.1:9", "--dry-run"});
  run("register dry-run with a seed as manifest", dry, 1);

  RegistryServer accepting;
  accepting.set_fallback({201, R"({"success":true,"build_id":"b-1"})"});
  std::vector<std::string> real = register_args({target}, ed_path_, ml_path_);
  real.insert(real.end(), {"--registry-url", accepting.base_url()});
  run("register accepted", real, 0);
  ASSERT_EQ(accepting.requests().size(), 3u);
  for (const RecordedRequest& request : accepting.requests()) {
    expect_clean("request body " + request.path, request.body);
  }

  RegistryServer echoing;
  echoing.set_fallback({401, "bad token " + kToken});
  real = register_args({target}, ed_path_, ml_path_);
  real.insert(real.end(), {"--registry-url", echoing.base_url()});
  run("register refused with the token echoed", real, 1);

  real = register_args({target}, short_ed_path_, ml_path_);
  real.insert(real.end(), {"--registry-url", accepting.base_url()});
  run("register short seed", real, 1);
}

// The dumpable flag of a child that runs the tool's entry with `args` (its
// output discarded): `before_secret` is sampled by a second thread of the
// child at the moment the entry opens the seed file `fifo` for reading (the
// thread then feeds it `seed`); `after` once the entry has returned.
struct DumpableSeen {
  int before_secret = -1;
  int after = -1;
};

DumpableSeen dumpable_in_child(const std::vector<std::string>& args, const std::string& fifo = "",
                               const std::string& seed = "") {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    DumpableSeen seen;
    std::thread feeder;
    if (!fifo.empty()) {
      feeder = std::thread([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // returns once the entry opens it
        seen.before_secret = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        (void)!::write(fd, seed.data(), seed.size());
        ::close(fd);
      });
    }
    std::vector<std::string> argv_text = {"novat-build-sign"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    (void)run_entry(static_cast<int>(argv_text.size()), argv.data());
    if (feeder.joinable()) feeder.join();
    seen.after = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    (void)!::write(report[1], &seen, sizeof seen);
    ::_exit(0);
  }
  ::close(report[1]);
  DumpableSeen seen;
  if (::read(report[0], &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen)) ADD_FAILURE() << "child reported nothing";
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen;
}

TEST_F(SecretsStayHidden, CommandsHoldingSecretsAreNotDumpableBeforeTheFirstSecretIsRead) {
  const std::string fifo = dir_ / "keys/fifo.seed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* label;
    std::vector<std::string> args;
  } readers[] = {
      {"sign", sign_args({"--binary-hash", kHashA}, dir_ / "out/m.json", fifo, ml_path_)},
      {"pubkey", {"pubkey", "--ed25519-seed", fifo, "--mldsa-secret", ml_path_, "--key-id", "k"}},
  };
  for (const auto& c : readers) {
    const DumpableSeen seen = dumpable_in_child(c.args, fifo, ed_);
    EXPECT_EQ(seen.before_secret, 0) << c.label;
    EXPECT_EQ(seen.after, 0) << c.label;
  }
  EXPECT_TRUE(fs::exists(dir_ / "out/m.json"));
}

TEST_F(SecretsStayHidden, EveryCommandHoldingSecretsEndsNotDumpableAndVerifyStaysDumpable) {
  std::vector<std::string> reg = register_args({"t:" + (dir_ / "work/missing.json")}, ed_path_, ml_path_);
  reg.insert(reg.end(), {"--registry-url", "http://127.0.0.1:9", "--dry-run"});
  const struct {
    const char* label;
    std::vector<std::string> args;
    int dumpable;
  } cases[] = {
      {"generate-keys", {"generate-keys", "--output-dir", dir_ / "gen"}, 0},
      {"self-test", {"self-test"}, 0},
      {"register", reg, 0},
      {"verify", {"verify", "--manifest", dir_ / "work/missing.json", "--pubkey-json", dir_ / "work/missing.json"}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(dumpable_in_child(c.args).after, c.dumpable) << c.label;
}

TEST_F(SecretsStayHidden, Verify) {
  const std::string manifest = dir_ / "v.json";
  run("sign for verify", sign_args({"--binary", dir_ / "work/app.bin"}, manifest, ed_path_, ml_path_), 0);
  const RunResult pub =
      run("pubkey for verify", {"pubkey", "--ed25519-seed", ed_path_, "--mldsa-secret", ml_path_, "--key-id", "ci-7"},
          0);
  write_file(dir_ / "pub.json", pub.out);
  // Whatever verify decides about these, it must not show a secret.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"verify", "--manifest", manifest, "--pubkey-json", dir_ / "pub.json"},
           {"verify", "--manifest", manifest, "--pubkey-json", dir_ / "pub.json", "--binary", dir_ / "work/app.bin"},
           {"verify", "--manifest", ed_path_, "--pubkey-json", dir_ / "pub.json"},
           {"verify", "--manifest", manifest, "--pubkey-json", ml_path_},
           {"verify", "--manifest", manifest, "--ed25519-pub", ed_path_, "--mldsa-pub", ml_path_},
       }) {
    args.insert(args.begin(), "-v");
    RunOptions options;
    options.env["REGISTRY_ADMIN_TOKEN"] = kToken;
    const RunResult r = run_tool(args, options);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
    expect_clean("verify stdout", r.out);
    expect_clean("verify stderr", r.err);
  }
}

}  // namespace
}  // namespace novat::testing
