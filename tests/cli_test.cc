// The command line as users meet it: which stream gets help, version and usage
// errors, with which exit status and text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

// Selects which of a run's two captured streams a case checks; the loop below requires the other
// stream to be empty.
enum class On { kStdout, kStderr };

// One invocation and what it must produce: the exit status, the stream that carries the text, the
// beginning of that text and an optional further piece that must appear somewhere in it.
struct Case {
  std::vector<std::string> args;
  int status;
  On stream;                // the stream that receives the text; the other stays empty
  std::string starts_with;  // the text's beginning
  // Optional text that must appear anywhere in the chosen stream, after or beside the checked
  // beginning.
  std::string contains = {};
};

// The closing line that several usage errors end with, after the usage line; cases include it to
// check that nothing else sits between the usage and the end of the message.
const std::string kHint = "\n\nFor more information, try '--help'.\n";
// sign's usage line, which lists the required options in this order; both `sign --help` (as inner
// text) and several sign errors (as part of the beginning) repeat it.
const std::string kSignUsage =
    "Usage: novat-build-sign sign [OPTIONS] --primitive <PRIMITIVE> --build-id <BUILD_ID> --target <TARGET> "
    "--binary-version <BINARY_VERSION> --ed25519-seed <ED25519_SEED> --mldsa-secret <MLDSA_SECRET> --key-id <KEY_ID>";
// Top-level help starts with this line whether it goes to stdout with status 0 (--help, -h, help)
// or to stderr with status 2 (no arguments at all).
const std::string kTopAbout = "Sign a NOVAT PoB BuildManifest with hybrid Ed25519 + ML-DSA-65 signatures\n";
// register's short about; -h continues it with "\n\nUsage", while --help and `help register`
// continue with "." and a longer paragraph, so each case appends its own continuation.
const std::string kRegisterAbout =
    "Register a release with NOVATLedger. Writes the `builds` parent row plus, in binary mode, `binary_manifests` and "
    "`function_manifests` rows. File-vs-binary mode auto-detected from the per-target BuildManifest's extras";
// A complete sign line that satisfies every required option; each case built on it adds one
// argument that makes parsing fail with status 2, so the key values are never opened.
const std::vector<std::string> kSign{"sign", "--primitive", "warden", "--build-id", "b", "--target", "t",
                                     "--binary-version", "1", "--ed25519-seed", "e", "--mldsa-secret", "m",
                                     "--key-id", "k"};

// Copies kSign and appends `extra`; for example, sign_with({"-v"}) yields the 15 words of kSign
// followed by "-v".
std::vector<std::string> sign_with(std::vector<std::string> extra) {
  std::vector<std::string> args = kSign;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Each case starts the tool as its own process, so state from one invocation cannot leak into the
// next.
TEST(CommandLineBinary, StreamsStatusesAndTexts) {
  // Parse failures exit with 2 and go to stderr, while help and version exit with 0 on stdout;
  // conflict messages name the options in the order they were typed, as the two --binary/--tree
  // cases show.
  const std::vector<Case> cases{
      {{}, 2, On::kStderr, kTopAbout + "\nUsage: novat-build-sign [OPTIONS] <COMMAND>\n\nCommands:\n", "  -V, --version"},
      {{"--help"}, 0, On::kStdout, kTopAbout, "\n  help           Print this message or the help of the given subcommand(s)\n"},
      {{"-h"}, 0, On::kStdout, kTopAbout, "\n  verify         Verify a signed build manifest"},
      {{"help"}, 0, On::kStdout, kTopAbout},
      {{"--version"}, 0, On::kStdout, "novat-build-sign " NOVAT_VERSION "\n"},
      {{"-V"}, 0, On::kStdout, "novat-build-sign " NOVAT_VERSION "\n"},
      {{"-v", "--version"}, 0, On::kStdout, "novat-build-sign " NOVAT_VERSION "\n"},
      {{"sign", "--help"}, 0, On::kStdout, "Sign a build manifest. Reads/computes binary hash", "\n" + kSignUsage + "\n"},
      {{"register", "-h"}, 0, On::kStdout, kRegisterAbout + "\n\nUsage: novat-build-sign register [OPTIONS]",
       "[default: core]"},
      {{"register", "--help"}, 0, On::kStdout,
       kRegisterAbout + ".\n\nAll endpoints use HTTP with bearer auth (REGISTRY_ADMIN_TOKEN).",
       "\n\nCloses NOVATWarden#6.\n\nUsage: "},
      {{"help", "register"}, 0, On::kStdout, kRegisterAbout + ".\n\n", "Closes NOVATWarden#6."},
      {{"generate-keys", "-h"}, 0, On::kStdout,
       "Generate a fresh Ed25519 + ML-DSA-65 keypair pair for testing or one-off CI bootstrap. Writes four files into "
       "--output-dir: - ed25519.seed       (32 bytes, raw) - ed25519.pub        (32 bytes, raw) - mldsa65.secret     "
       "(32 bytes, raw) - mldsa65.pub        (1952 bytes, raw)\n"},
      {{"-v"}, 2, On::kStderr,
       "error: 'novat-build-sign' requires a subcommand but one was not provided\n\nUsage: novat-build-sign [OPTIONS] "
       "<COMMAND>" + kHint},
      {{"sing"}, 2, On::kStderr, "error: unrecognized subcommand 'sing'\n\n  tip: a similar subcommand exists: 'sign'\n"},
      {{"sign", "-V"}, 2, On::kStderr, "error: unexpected argument '-V' found\n"},
      {sign_with({"-v"}), 2, On::kStderr,
       "error: unexpected argument '-v' found\n\n  tip: '-v' is an option of 'novat-build-sign' itself and goes before "
       "the subcommand: 'novat-build-sign -v sign ...'\n\n" + kSignUsage + kHint},
      {sign_with({"--verbose"}), 2, On::kStderr,
       "error: unexpected argument '--verbose' found\n\n  tip: '--verbose' is an option of 'novat-build-sign' itself "
       "and goes before the subcommand: 'novat-build-sign --verbose sign ...'\n\n" + kSignUsage + kHint},
      {sign_with({"--version"}), 2, On::kStderr,
       "error: unexpected argument '--version' found\n\n  tip: '--version' is an option of 'novat-build-sign' itself "
       "and goes before the subcommand: 'novat-build-sign --version sign ...'\n\n" + kSignUsage + kHint},
      {sign_with({"--binary", "x", "--tree", "d"}), 2, On::kStderr,
       "error: the argument '--binary <BINARY>' cannot be used with '--tree <TREE>'\n\n" + kSignUsage + kHint},
      {sign_with({"--tree", "d", "--binary", "x"}), 2, On::kStderr,
       "error: the argument '--tree <TREE>' cannot be used with '--binary <BINARY>'\n"},
      {sign_with({"--binary-hash", "h", "--manifest-from", "f"}), 2, On::kStderr,
       "error: the argument '--binary-hash <BINARY_HASH>' cannot be used with '--manifest-from <MANIFEST_FROM>'\n"},
      {sign_with({"--extras", "e", "--tree", "d"}), 2, On::kStderr,
       "error: the argument '--extras <EXTRAS>' cannot be used with '--tree <TREE>'\n"},
      {sign_with({"--tree-include", "src"}), 2, On::kStderr,
       "error: the following required arguments were not provided:\n  --tree <TREE>\n\n" + kSignUsage + kHint},
      {sign_with({"--delegation-ref", "g"}), 2, On::kStderr,
       "error: the following required arguments were not provided:\n  --on-behalf-of <ON_BEHALF_OF>\n"},
      {sign_with({"--build-id", "b2"}), 2, On::kStderr,
       "error: the argument '--build-id <BUILD_ID>' cannot be used multiple times\n"},
      {sign_with({"--buildid", "b2"}), 2, On::kStderr,
       "error: unexpected argument '--buildid' found\n\n  tip: a similar argument exists: '--build-id'\n\n" +
           kSignUsage + kHint},
      {sign_with({"stray"}), 2, On::kStderr, "error: unexpected argument 'stray' found\n"},
      {sign_with({"--output"}), 2, On::kStderr, "error: a value is required for '--output <OUTPUT>' but none was supplied\n"},
      {{"sign", "--tree-include", "src", "--primitive", "p"}, 2, On::kStderr,
       "error: the following required arguments were not provided:\n  --build-id <BUILD_ID>\n  --target <TARGET>\n"
       "  --binary-version <BINARY_VERSION>\n  --tree <TREE>\n  --ed25519-seed <ED25519_SEED>\n"
       "  --mldsa-secret <MLDSA_SECRET>\n  --key-id <KEY_ID>\n\n" + kSignUsage + kHint},
      {{"generate-keys"}, 2, On::kStderr,
       "error: the following required arguments were not provided:\n  --output-dir <OUTPUT_DIR>\n\n"
       "Usage: novat-build-sign generate-keys --output-dir <OUTPUT_DIR>" + kHint},
      {{"register", "--dry-run=yes"}, 2, On::kStderr,
       "error: unexpected value 'yes' for '--dry-run' found; no more were expected\n"},
      {{"self-test", "extra"}, 2, On::kStderr,
       "error: unexpected argument 'extra' found\n\nUsage: novat-build-sign self-test" + kHint},
      {{"pubkey", "--ed25519-seed", "e", "--mldsa-secret", "m", "--key-id", "k\xc3"}, 2, On::kStderr,
       "error: invalid UTF-8 was detected in one or more arguments\n"},
      {{"verify", "--ed25519-pub", "e"}, 2, On::kStderr,
       "error: the following required arguments were not provided:\n  --mldsa-pub <MLDSA_PUB>\n"},
  };
  for (const Case& c : cases) {
    // All cases share one test, so the arguments are attached to every failure to show which case
    // broke.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_tool(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    // Picks the stream named by the case and its opposite from the same run result.
    const std::string& text = c.stream == On::kStdout ? r.out : r.err;
    const std::string& other = c.stream == On::kStdout ? r.err : r.out;
    // The failing text is printed in full, so a mismatch shows the actual wording.
    EXPECT_TRUE(text.starts_with(c.starts_with)) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    // Help and version must never write to stderr, and errors must never write to stdout.
    EXPECT_EQ(other, "");
  }
}

// -h prints the short form: the long paragraph ending "Closes NOVATWarden#6." appears only with
// --help, and the help line points users to it.
TEST(CommandLineBinary, RegisterShortHelpLeavesOutTheLongAbout) {
  const RunResult r = run_tool({"register", "-h"});
  EXPECT_EQ(r.out.find("Closes NOVATWarden#6."), std::string::npos);
  EXPECT_NE(r.out.find("Print help (see more with '--help')"), std::string::npos);
}

// Unlike --key-id, whose invalid UTF-8 the table expects to be refused with status 2, path options
// must accept bytes such as 0xff and 0x80.
TEST(CommandLineBinary, PathValuesTakeAnyBytes) {
  // Accepted by the parser: the run reaches the subcommand, which fails on the missing file (status 1, not 2).
  TempDir dir;
  // Both paths sit in a fresh TempDir, so the files are certain not to exist.
  const RunResult r = run_tool({"pubkey", "--ed25519-seed", dir / "seed\xff", "--mldsa-secret", dir / "m\x80",
                                "--key-id", "k"});
  // Status 1 marks a failure inside the subcommand, as opposed to status 2 from the parser; stderr
  // is printed if the status differs.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The capitalised "Error: " marks the subcommand's own error path, unlike the parser's lowercase
  // "error: " messages in the table.
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
}

}  // namespace
}  // namespace novat::testing
