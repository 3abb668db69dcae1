// The process entry end to end: the error report and exit status of a failed
// subcommand, dispatch of register's --target values, and start-up with closed
// standard descriptors, and what is said about the ML-DSA-65 kernel set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/mldsa65/kernels.h"
#include "tests/process.h"

namespace novat::testing {
namespace {

// Builds a register command line that has every required option, points both key options at files
// that do not exist, and ends with one "--target value" pair per entry, kept in order. For
// example, {"a:x", "b:y"} adds four arguments after --dry-run. Because the expected reports below
// are parse errors and never key-read errors, --target must be checked before those files are
// opened.
std::vector<std::string> register_with_targets(const std::vector<std::string>& targets) {
  std::vector<std::string> args{"register", "--project", "p", "--binary-version", "1", "--build-id", "b",
                                "--ed25519-seed", "/nonexistent/e", "--mldsa-secret", "/nonexistent/m",
                                "--key-id", "k", "--dry-run"};
  for (const std::string& t : targets) {
    args.push_back("--target");
    args.push_back(t);
  }
  return args;
}

TEST(Entry, BadTargetIsReportedWithParseContextBeforeRegisterRuns) {
  struct Case {
    std::vector<std::string> targets;
    std::string report;
  };
  // The second case puts a valid target before two bad ones, and its report names only ":x". So
  // the first bad value in argument order is the one reported. The third case shows that "y:"
  // fails for its empty path once nothing bad comes before it.
  const std::vector<Case> cases{
      {{"noseparator"},
       "Error: parse --target\n\nCaused by:\n    --target value must be 'name:path' (got noseparator); example: "
       "--target python-source-tree:./build-manifest.json\n"},
      {{"a:/nonexistent/a.json", ":x", "y:"},
       "Error: parse --target\n\nCaused by:\n    --target value has empty name part: :x\n"},
      {{"a:/nonexistent/a.json", "y:"}, "Error: parse --target\n\nCaused by:\n    --target value has empty path part: y:\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_tool(register_with_targets(c.targets));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.report);
    // A failure at parse time writes its report to standard error only.
    EXPECT_EQ(r.out, "");
  }
}

TEST(Entry, RegisterFailureIsWrappedInRegisterSubcommand) {
  // A well-formed target whose manifest is missing gets through parsing and fails inside register.
  // Its report therefore carries the "register subcommand" context rather than "parse --target".
  const RunResult r = run_tool(register_with_targets({"x86:/nonexistent/manifest.json"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: register subcommand\n\nCaused by:\n")) << r.err;
}

TEST(Entry, SelfTestPrintsItsLineOrReportsWithEmptyOutput) {
  const RunResult r = run_tool({"self-test"});
  // The self-test may pass or fail on the host, so either outcome is accepted. Each outcome must
  // keep to its own streams: the OK line on stdout with stderr empty, or status 1 with an "Error:
  // " report and stdout empty.
  if (r.exit_code == 0) {
    EXPECT_EQ(r.out, "novat-build-sign self-test: OK\n");
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  }
}

TEST(Entry, NoArgumentsPrintsHelpOnStandardErrorWithStatusTwo) {
  // With no subcommand the help text goes to stderr, not stdout, and the status is 2.
  const RunResult r = run_tool({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Sign a NOVAT PoB BuildManifest")) << r.err;
}

TEST(Entry, ClosedStandardDescriptorsAtStartUpDoNotCrash) {
  struct Case {
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
  };
  // Each case lists descriptors the child closes before the tool starts. A status of -1 means the
  // exit status is not checked and only the absence of a signal is required. Closing stderr (2)
  // still gives the usual status 2 for a bare "sign" and 1 for a bad --target.
  const std::vector<Case> cases{
      {{0}, {"--version"}, 0},
      {{1}, {"--version"}, 0},
      {{2}, {"sign"}, 2},
      {{0, 1, 2}, {"--help"}, 0},
      {{2}, register_with_targets({"noseparator"}), 1},
      {{1}, {"self-test"}, -1},  // either outcome of the self-test, but no signal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions options;
    options.close_fds = c.closed;
    const RunResult r = run_tool(c.args, options);
    EXPECT_EQ(r.signal, 0);
    // Negative statuses skip the exit-code check.
    if (c.status >= 0) {
      EXPECT_EQ(r.exit_code, c.status);
    }
  }
}

TEST(Entry, AKernelSetThatCannotRunHereIsWarnedOfAndVerboseNamesTheSetInUse) {
  using mldsa65::Kernels;
  // Name of the set that read_kernels_request reports as running for a null argument. Every
  // expected fallback warning and verbose line below names this set.
  const std::string best = mldsa65::kernels_name(mldsa65::read_kernels_request(nullptr).running);
  struct Case {
    std::string value;
    bool verbose;
    std::string err;
  };
  // An unknown name is warned of even without -v. A valid "portable" without -v prints nothing. An
  // empty value with -v gives the same verbose line as the best set, with no warning.
  std::vector<Case> cases{
      {"sse9", false,
       "warning: NOVAT_MLDSA65_KERNELS=\"sse9\" names no ML-DSA-65 kernel set (portable, avx2, avx512); running " +
           best + "\n"},
      {"sse9", true,
       "warning: NOVAT_MLDSA65_KERNELS=\"sse9\" names no ML-DSA-65 kernel set (portable, avx2, avx512); running " +
           best + "\nML-DSA-65 kernels: " + best + " (the best this processor runs)\n"},
      {"portable", false, ""},
      {"portable", true, "ML-DSA-65 kernels: portable (set by NOVAT_MLDSA65_KERNELS)\n"},
      {"", true, "ML-DSA-65 kernels: " + best + " (the best this processor runs)\n"},
  };
  // A set this processor lacks (every x86_64 set on arm64).
  for (Kernels k : mldsa65::kAllKernels) {
    // Only sets this processor cannot run get a case, so on a processor that runs every set this
    // loop adds nothing.
    if (mldsa65::kernels_available(k)) continue;
    const std::string name = mldsa65::kernels_name(k);
    cases.push_back({name, false,
                     "warning: NOVAT_MLDSA65_KERNELS=\"" + name +
                         "\" names a kernel set this processor cannot run; running " + best + "\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + (c.verbose ? " -v" : ""));
    std::vector<std::string> args{"self-test"};
    // -v goes before the subcommand, as a global option.
    if (c.verbose) args.insert(args.begin(), "-v");
    RunOptions options;
    // The variable is set even when the value is empty, which is how the last fixed case is
    // distinct from leaving it unset.
    options.env["NOVAT_MLDSA65_KERNELS"] = c.value;
    const RunResult r = run_tool(args, options);
    // Every case expects the self-test to pass, so neither a warning nor a fallback may change its
    // result.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "novat-build-sign self-test: OK\n");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace novat::testing
