// Memory use of `sign` on large JSON inputs, measured on the real process:
// its peak resident set stays within a small multiple of the input, and
// running out of address space ends in an error report, not an abort.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/support/sanitized.h"

namespace novat::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kHash = "sha256:" + std::string(64, 'c');

// {"src/m_000/file_00000000.c": "sha256:...", ...} in ascending order, laid
// out one member per line.
std::string path_hash_object(std::size_t size) {
  std::string out = "{\n";
  for (std::size_t i = 0; out.size() < size; ++i) {
    if (i > 0) out += ",\n";
    out += fmt::format("  \"src/m_{:03}/file_{:08}.c\": \"{}\"", i % 311, i, kHash);
  }
  return out + "\n}";
}

std::string huge_string(std::size_t size) {
  std::string out = "\"";
  out.append(size, 'q');
  return out + "\"";
}

// [7,7,...,7]
std::string small_numbers(std::size_t size) {
  std::string out = "[7";
  out.reserve(size + 2);
  while (out.size() < size) out += ",7";
  return out + "]";
}

// A function manifest in the manifest tool's pretty layout.
std::string function_manifest(std::size_t size) {
  std::string out = fmt::format(
      "{{\n  \"version\": \"1.0\",\n  \"target\": \"x86_64-unknown-linux-gnu\",\n  \"binary_hash\": \"{}\",\n"
      "  \"binary_version\": \"13.1.0\",\n  \"generated_at\": \"2026-12-12T09:26:53+00:00\",\n"
      "  \"functions\": {{\n",
      kHash);
  std::uint64_t offset = 0x401000;
  for (std::size_t i = 0; out.size() < size; ++i) {
    if (i > 0) out += ",\n";
    const std::uint64_t length = 16 + (i * 7919) % 4000;
    out += fmt::format(
        "    \"{:016x}\": {{\n      \"name\": \"engine::module_{}::function_{}\",\n      \"offset\": {},\n"
        "      \"size\": {},\n      \"hash\": \"{}\",\n      \"first_bytes\": \"{}\"\n    }}",
        offset, i % 97, i, offset, length, kHash, std::string(40, 'e'));
    offset += length;
  }
  out += fmt::format(
      "\n  }},\n  \"manifest_hash\": \"{}\",\n  \"signature\": {{\"classical\": \"AA==\", \"classical_algorithm\": "
      "\"Ed25519\", \"pqc\": \"AA==\", \"pqc_algorithm\": \"ML-DSA-65\", \"key_id\": \"tool\"}},\n"
      "  \"metadata\": {{\"exec_segment_vaddr\": 4194304, \"text_section_vaddr\": 4198400, "
      "\"text_section_offset\": 4096}}\n}}",
      kHash);
  return out;
}

// qemu-user (the arm64 tests) accepts RLIMIT_AS and does not apply it: a
// limit set for the tool does not hold there.
constexpr const char* kNoAddressSpaceLimit = "qemu-user does not apply RLIMIT_AS to the program it runs";

class JsonMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's own memory use hides the tool's";
    write_file(dir_ / "ed.seed", std::string(32, '\x41'));
    write_file(dir_ / "ml.secret", std::string(32, '\x42'));
    // Private, as a pipeline keeps them: a seed others may read is warned of.
    ::chmod((dir_ / "ed.seed").c_str(), 0600);
    ::chmod((dir_ / "ml.secret").c_str(), 0600);
    write_file(dir_ / "small.json", "{\"a\": [1, 2, 3]}");
  }

  RunResult sign(const std::vector<std::string>& source, const RunOptions& options = {}) {
    std::vector<std::string> a = {"sign",         "--primitive",    "warden",          "--build-id", "r1",
                                  "--target",     "x86_64",         "--binary-version", "1.0",
                                  "--ed25519-seed", dir_ / "ed.seed", "--mldsa-secret", dir_ / "ml.secret",
                                  "--key-id",     "ci-7",           "--output",        dir_ / "out.json"};
    a.insert(a.end(), source.begin(), source.end());
    return run_tool(a, options);
  }

  static std::vector<std::string> extras(const std::string& path) {
    return {"--binary-hash", kHash, "--extras", path};
  }

  // Writes `text` as the input file and returns its size.
  double write_input(std::string text) {
    write_file(dir_ / "input.json", text);
    return static_cast<double>(text.size());
  }

  std::vector<std::string> source(bool function_manifest) {
    if (function_manifest) return {"--manifest-from", dir_ / "input.json"};
    return extras(dir_ / "input.json");
  }

  TempDir dir_;
};

// The whole process, beyond what a run on a tiny input takes, peaks at no
// more than a few times the input: the input, the value read from it and the
// written manifest are each held about once.
TEST_F(JsonMemory, PeakResidentMemoryIsASmallMultipleOfTheInput) {
  const RunResult small = sign(extras(dir_ / "small.json"));
  ASSERT_EQ(small.exit_code, 0) << small.err;
  const double baseline = static_cast<double>(small.peak_rss_kib) * 1024;

  // Each input is made, written and dropped before its run: the child is
  // forked from this process, and its peak counts what it shares at fork.
  const std::size_t size = 12 * kMiB;
  const struct {
    const char* name;
    std::string (*make)(std::size_t);
    bool function_manifest;
    double factor;
  } cases[] = {
      {"object of path: hash members", path_hash_object, false, 3.0},
      {"one huge string", huge_string, false, 3.0},
      {"array of small numbers", small_numbers, false, 5.0},
      {"function manifest", function_manifest, true, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double input = write_input(c.make(size));
    const RunResult r = sign(source(c.function_manifest));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double peak = static_cast<double>(r.peak_rss_kib) * 1024;
    EXPECT_LE(peak - baseline, c.factor * input)
        << "peak " << peak / kMiB << " MiB, baseline " << baseline / kMiB << " MiB, input " << input / kMiB
        << " MiB";
  }
}

// With too little address space for the input, every reader ends in the
// error report and exit status 1; nothing aborts.
TEST_F(JsonMemory, RunningOutOfMemoryIsAnErrorReport) {
  if (tool_emulated()) GTEST_SKIP() << kNoAddressSpaceLimit;
  RunOptions limited;
  limited.address_space_limit = 64 * kMiB;
  const RunResult small = sign(extras(dir_ / "small.json"), limited);
  ASSERT_EQ(small.exit_code, 0) << "the limit leaves no room for a small run: " << small.err;

  const struct {
    const char* name;
    std::string (*make)(std::size_t);
    std::size_t size;
    bool function_manifest;
  } cases[] = {
      {"the extras reader runs out", small_numbers, 40 * kMiB, false},
      {"the function manifest reader runs out", function_manifest, 32 * kMiB, true},
      {"the input alone exceeds the limit", huge_string, 80 * kMiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_input(c.make(c.size));
    const RunResult r = sign(source(c.function_manifest), limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("out of memory\n")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The written manifest is laid out as it is written, never held whole: extras
// whose pretty form alone is larger than the whole address space allowed
// still sign, and the file holds every byte of them.
TEST_F(JsonMemory, WrittenFormLargerThanTheLimitIsWrittenOut) {
  if (tool_emulated()) GTEST_SKIP() << kNoAddressSpaceLimit;
  RunOptions limited;
  limited.address_space_limit = 64 * kMiB;
  write_input(small_numbers(20 * kMiB));
  const RunResult r = sign(source(false), limited);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "out.json").c_str(), &st), 0);
  EXPECT_GT(static_cast<double>(st.st_size), 64.0 * kMiB);
  const std::string written = read_file(dir_ / "out.json");
  EXPECT_TRUE(written.starts_with("{\n  \"manifest_schema_version\": \"1.0\",\n")) << written.substr(0, 80);
  EXPECT_TRUE(written.ends_with("    \"key_id\": \"ci-7\"\n  }\n}")) << written.substr(written.size() - 80);
}

}  // namespace
}  // namespace novat::testing
