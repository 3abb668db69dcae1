// Hostile inputs through the built binary: each one ends with a clear report
// (or the documented result) and an ordinary exit status, never a crash, a
// hang or unbounded memory.
//
// A FIFO given as an input file is read like any other file: the tool opens
// it, which waits for a writer, and reads until the writer closes. That keeps
// `--extras <(jq ...)` working. The tests below always provide a writer, bounded
// in time, so no run can wait forever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHashA = "sha256:" + std::string(64, 'a');

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string out;
  out.reserve(depth * 6 + 2);
  for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out.append(depth, '}');
  return out;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "ed.seed", std::string(32, '\x41'));
    write_file(dir_ / "ml.secret", std::string(32, '\x42'));
  }

  std::vector<std::string> sign_args(const std::vector<std::string>& source) {
    std::vector<std::string> a = {"sign",      "--primitive",      "warden",          "--build-id",
                                  "r1",        "--target",         "x86_64",          "--binary-version",
                                  "1.0",       "--ed25519-seed",   dir_ / "ed.seed",  "--mldsa-secret",
                                  dir_ / "ml.secret", "--key-id",  "ci-7"};
    a.insert(a.end(), source.begin(), source.end());
    return a;
  }

  RunResult sign(const std::vector<std::string>& source) { return run_tool(sign_args(source)); }

  RunResult register_dry_run(const std::string& manifest_path) {
    RunOptions options;
    options.env["REGISTRY_URL"] = "http://127.0.0.1:9";
    return run_tool({"register", "--project", "p", "--binary-version", "1", "--build-id", "b", "--ed25519-seed",
                     dir_ / "ed.seed", "--mldsa-secret", dir_ / "ml.secret", "--key-id", "k", "--target",
                     "t:" + manifest_path, "--dry-run"},
                    options);
  }

  // Runs every reader of a JSON input file on `path`: --extras,
  // --manifest-from, --tree-extra-hashes-file and a register manifest, in that
  // order. Each must fail with its own context over the fault given for it.
  void expect_readers_refuse(const std::string& path, const std::vector<std::string>& faults) {
    const struct {
      std::string label;
      RunResult result;
      std::string report;
    } runs[] = {
        {"--extras", sign({"--binary-hash", kHashA, "--extras", path}),
         "Error: parse extras JSON\n\nCaused by:\n    " + faults[0] + "\n"},
        {"--manifest-from", sign({"--manifest-from", path}),
         "Error: parse FunctionManifest at " + path + "\n\nCaused by:\n    " + faults[1] + "\n"},
        {"--tree-extra-hashes-file", sign({"--tree", dir_.path(), "--tree-extra-hashes-file", path}),
         "Error: parse extra hashes JSON at " + path + " (expected object of path → sha256:hex)\n\nCaused by:\n    " +
             faults[2] + "\n"},
        {"register manifest", register_dry_run(path),
         "Error: register subcommand\n\nCaused by:\n    0: parse BuildManifest at " + path + "\n    1: " + faults[3] +
             "\n"},
    };
    for (const auto& run : runs) {
      EXPECT_EQ(run.result.exit_code, 1) << run.label;
      EXPECT_EQ(run.result.out, "") << run.label;
      EXPECT_EQ(run.result.err, run.report) << run.label;
    }
  }

  TempDir dir_;
};

TEST_F(HostileInput, DeepNestingIsRefusedByEveryJsonReader) {
  const std::string limit = "recursion limit exceeded at line 1 column ";
  // 100,000 arrays: the generic reader stops at its depth limit, the record
  // readers at the first bracket.
  write_file(dir_ / "arrays.json", nested(100'000));
  expect_readers_refuse(dir_ / "arrays.json", {limit + "129", "invalid type: sequence, expected a map at line 1 column 1",
                                               "invalid type: sequence, expected a map at line 1 column 1",
                                               "invalid type: sequence, expected struct BuildManifest at line 1 column 1"});
  // The same inside a member the record readers skip: skipping is bounded too.
  // A manifest allows one level more than other documents, around extras as
  // deep as any value read.
  write_file(dir_ / "member.json", "{\"zzz\": " + nested(100'000) + "}");
  expect_readers_refuse(dir_ / "member.json", {limit + "136", limit + "136",
                                               "invalid type: sequence, expected a string at line 1 column 9",
                                               limit + "137"});
  write_file(dir_ / "objects.json", nested_objects(100'000));
  expect_readers_refuse(dir_ / "objects.json", {limit + "641", limit + "641",
                                                "invalid type: map, expected a string at line 1 column 6", limit + "646"});
}

TEST_F(HostileInput, HugeUnterminatedStringIsRefusedWithItsPosition) {
  // 200 MB inside one string that never ends.
  std::string text = "{\"a\": \"";
  text.append(200'000'000, 'x');
  write_file(dir_ / "huge.json", text);
  text.clear();
  text.shrink_to_fit();
  const RunResult r = sign({"--binary-hash", kHashA, "--extras", dir_ / "huge.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: parse extras JSON\n\nCaused by:\n    EOF while parsing a string at line 1 column 200000008\n");
}

TEST_F(HostileInput, ExtremeNumbers) {
  const std::string huge_integer(300, '9');
  // Function manifests need exact unsigned 64-bit integers.
  for (const std::string& number : {std::string("1e999"), huge_integer, std::string("18446744073709551616")}) {
    write_file(dir_ / "fm.json", R"({"version": "1", "target": "t", "binary_hash": "h", "binary_version": "v",
        "generated_at": "g", "functions": {"f": {"name": "n", "offset": )" +
                                     number + R"(, "size": 1, "hash": "x"}}, "manifest_hash": "m",
        "signature": {"classical": "c", "classical_algorithm": "a", "pqc": "p", "pqc_algorithm": "b", "key_id": "k"}})");
    const RunResult r = sign({"--manifest-from", dir_ / "fm.json"});
    EXPECT_EQ(r.exit_code, 1) << number;
    EXPECT_TRUE(r.err.starts_with("Error: parse FunctionManifest at " + dir_ / "fm.json" + "\n")) << r.err;
  }
  // Extras hold numbers as binary64: a 300-digit integer becomes 1e+300, and a
  // number beyond its range is refused with its position.
  write_file(dir_ / "extras.json", "{\"big\": " + huge_integer + ", \"tiny\": -1e-999}");
  const RunResult r = sign({"--binary-hash", kHashA, "--extras", dir_ / "extras.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"big\": 1e+300,\n"), std::string::npos) << r.out.substr(0, 800);
  write_file(dir_ / "far.json", "[1e999]");
  const RunResult far = sign({"--binary-hash", kHashA, "--extras", dir_ / "far.json"});
  EXPECT_EQ(far.exit_code, 1);
  EXPECT_EQ(far.err, "Error: parse extras JSON\n\nCaused by:\n    number out of range at line 1 column 2\n");
  // Extra hashes must be text.
  write_file(dir_ / "hashes.json", "{\"a\": 1e999}");
  const RunResult h = sign({"--tree", dir_.path(), "--tree-extra-hashes-file", dir_ / "hashes.json"});
  EXPECT_EQ(h.exit_code, 1);
  EXPECT_TRUE(h.err.starts_with("Error: parse extra hashes JSON at ")) << h.err;
}

TEST_F(HostileInput, InvalidUtf8InTextOptionsIsAUsageError) {
  const std::vector<std::string> text_options = {"--primitive", "--build-id",       "--target",
                                                 "--binary-version", "--key-id", "--binary-hash"};
  for (const std::string& option : text_options) {
    std::vector<std::string> args = sign_args({"--binary-hash", kHashA});
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == option) args[i + 1] = "ab\xff\xfe";
    }
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 2) << option << "\n" << r.err;
    EXPECT_EQ(r.out, "") << option;
  }
  for (const char* option :
       {"--project", "--binary-version", "--build-id", "--key-id", "--modules", "--notes", "--build-hash",
        "--source-repo", "--source-commit", "--registry-url"}) {
    std::vector<std::string> args = {"register", "--project", "p", "--binary-version", "1", "--build-id", "b",
                                     "--ed25519-seed", dir_ / "ed.seed", "--mldsa-secret", dir_ / "ml.secret",
                                     "--key-id", "k", "--target", "t:m.json", "--dry-run"};
    args.push_back(option);
    args.push_back("x\xed\xa0\x80");  // an encoded surrogate
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 2) << option << "\n" << r.err;
  }
  const RunResult p = run_tool({"pubkey", "--ed25519-seed", dir_ / "ed.seed", "--mldsa-secret", dir_ / "ml.secret",
                                "--key-id", "\xc3"});
  EXPECT_EQ(p.exit_code, 2) << p.err;
}

TEST_F(HostileInput, InvalidUtf8InJsonFilesIsRefused) {
  // A lone continuation byte inside a string, and an overlong encoding of '/'.
  for (const std::string& bad : {std::string("\x80"), std::string("\xc0\xaf")}) {
    write_file(dir_ / "bad.json", "{\"k\": \"a" + bad + "b\"}");
    for (const RunResult& r : {sign({"--binary-hash", kHashA, "--extras", dir_ / "bad.json"}),
                               sign({"--manifest-from", dir_ / "bad.json"}),
                               sign({"--tree", dir_.path(), "--tree-extra-hashes-file", dir_ / "bad.json"}),
                               register_dry_run(dir_ / "bad.json")}) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(r.signal, 0);
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }
  }
}

TEST_F(HostileInput, RawNulInAStringIsAControlCharacterButTheEscapeIsText) {
  write_file(dir_ / "raw.json", std::string("{\"k\": \"a\0b\"}", 12));
  const RunResult raw = sign({"--binary-hash", kHashA, "--extras", dir_ / "raw.json"});
  EXPECT_EQ(raw.exit_code, 1);
  EXPECT_TRUE(raw.err.starts_with("Error: parse extras JSON\n\nCaused by:\n    control character")) << raw.err;

  write_file(dir_ / "escaped.json", R"({"k": "a\u0000b"})");
  const RunResult escaped = sign({"--binary-hash", kHashA, "--extras", dir_ / "escaped.json"});
  ASSERT_EQ(escaped.exit_code, 0) << escaped.err;
  EXPECT_NE(escaped.out.find(R"("k": "a\u0000b")"), std::string::npos) << escaped.out.substr(0, 800);
}

TEST_F(HostileInput, DirectorySymlinkLoopsInsideATreeAreNotFollowed) {
  fs::create_directories(dir_ / "tree/a/b");
  write_file(dir_ / "tree/a/b/f.txt", "f");
  fs::create_directory_symlink("..", dir_ / "tree/a/b/up");
  fs::create_directory_symlink("loop", dir_ / "tree/loop");
  const RunResult r = sign({"--tree", dir_ / "tree"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"file_count\": 1,"), std::string::npos) << r.out.substr(0, 1200);
  // A start that is a link to itself cannot be resolved, like a missing start.
  const RunResult start = sign({"--tree", dir_ / "tree", "--tree-include", "loop"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_NE(start.out.find("\"file_count\": 0,"), std::string::npos) << start.out.substr(0, 1200);
}

// Makes `depth` nested directories named "d" below `base` with one file at
// the bottom, working relative to descriptors since the full path is far
// longer than the system's path limit.
void make_deep_tree(const std::string& base, int depth) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

// Removes the tree made above from the bottom up, for the same reason.
void remove_deep_tree(const std::string& base, int depth) {
  std::vector<int> fds;
  fds.push_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = 0; i < depth && fds.back() >= 0; ++i) fds.push_back(::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY));
  if (fds.back() >= 0) ::unlinkat(fds.back(), "f.txt", 0);
  while (fds.size() > 1) {
    ::close(fds.back());
    fds.pop_back();
    ::unlinkat(fds.back(), "d", AT_REMOVEDIR);
  }
  ::close(fds.back());
}

// The walk opens each directory from its parent, so a tree whose paths are
// far longer than the system's path limit is walked like any other.
TEST_F(HostileInput, TreeDeeperThanTenThousandLevelsIsWalked) {
  constexpr int kDepth = 10'050;
  fs::create_directory(dir_ / "deep");
  make_deep_tree(dir_ / "deep", kDepth);
  const RunResult r = sign({"--tree", dir_ / "deep"});
  remove_deep_tree(dir_ / "deep", kDepth);
  EXPECT_EQ(r.signal, 0);
  ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 300);
  std::string relative;
  for (int i = 0; i < kDepth; ++i) relative += "d/";
  relative += "f.txt";
  EXPECT_NE(r.out.find("\"file_count\": 1,"), std::string::npos);
  EXPECT_NE(r.out.find("\"" + relative + "\": \"sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\""),
            std::string::npos);
}

// Opens the FIFO at `path` for writing as soon as a reader has it open, writes
// `content` and closes it. Gives up after a few seconds so that a run that
// never opens the FIFO cannot hold the test.
class FifoWriter {
 public:
  FifoWriter(std::string path, std::string content)
      : thread_([this, path = std::move(path), content = std::move(content)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
              continue;
            }
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            if (!content.empty()) (void)!::write(fd, content.data(), content.size());
            ::close(fd);
            opened_ = true;
            return;
          }
        }) {}
  ~FifoWriter() {
    stop_ = true;
    thread_.join();
  }
  bool opened() {
    stop_ = true;
    thread_.join();
    return opened_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

TEST_F(HostileInput, FifoInputsAreReadUntilTheWriterCloses) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // A writer that closes at once: an empty document.
    FifoWriter writer(fifo, "");
    const RunResult r = sign({"--binary-hash", kHashA, "--extras", fifo});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Error: parse extras JSON\n\nCaused by:\n    EOF while parsing a value at line 1 "))
        << r.err;
  }
  {
    FifoWriter writer(fifo, R"({"from": "pipe"})");
    const RunResult r = sign({"--binary-hash", kHashA, "--extras", fifo});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(R"("from": "pipe")"), std::string::npos);
  }
  {
    FifoWriter writer(fifo, "");
    const RunResult r = sign({"--manifest-from", fifo});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Error: parse FunctionManifest at " + fifo)) << r.err;
  }
  {
    FifoWriter writer(fifo, "");
    const RunResult r = register_dry_run(fifo);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  }
}

TEST_F(HostileInput, DirectoryGivenAsAnInputFileIsReported) {
  const std::string d = dir_.path();
  const struct {
    RunResult result;
    std::string context;
  } runs[] = {
      {sign({"--binary-hash", kHashA, "--extras", d}), "read extras"},
      {sign({"--manifest-from", d}), "read manifest at " + d},
      {sign({"--tree", d, "--tree-extra-hashes-file", d}), "read extra hashes file at " + d},
      {sign({"--binary", d}), "read binary at " + d},
      {register_dry_run(d), "read per-target manifest " + d},
  };
  for (const auto& run : runs) {
    EXPECT_EQ(run.result.exit_code, 1) << run.result.err;
    EXPECT_NE(run.result.err.find(run.context), std::string::npos) << run.result.err;
    EXPECT_NE(run.result.err.find("Is a directory (os error 21)"), std::string::npos) << run.result.err;
  }
}

}  // namespace
}  // namespace novat::testing
