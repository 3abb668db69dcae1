/*
 * Tests the command table through interpret_command_line, which takes the arguments without the
 * program name and returns either a ParsedCommandLine or an ExitRequest holding text and status.
 * Accepted lines are turned into records by the row's own converter, and rejected lines are
 * checked on the start of their error text. The helpers parsed and rejected report the unexpected
 * variant as a test failure and return an empty value, so the test carries on. kSign and kRegister
 * hold a base command line that each test extends with concat. parse_target is tested apart, down
 * to its exact error messages.
 */
#include "tool/cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace novat::cli {
namespace {

// `a` is taken by value, so the result is a new vector with `b` appended after it; the parser sees
// the arguments in exactly this order.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sign options this test file always passes; each test appends only what it exercises.
// Appending one of these again (--build-id) gives the "cannot be used multiple times" rejection.
const std::vector<std::string> kSign{"sign",           "--primitive",   "warden", "--build-id",  "b1",
                                     "--target",       "x86_64",        "--binary-version", "1.0",
                                     "--ed25519-seed", "e.seed",        "--mldsa-secret",   "m.secret",
                                     "--key-id",       "k"};
// Unlike kSign this leaves out --target, which register requires; RegisterRequiresATarget relies
// on that, and every register_of caller must add one.
const std::vector<std::string> kRegister{"register",       "--project",      "novat-envoy", "--binary-version",
                                         "2.7.10",         "--build-id",     "b1",          "--ed25519-seed",
                                         "e.seed",         "--mldsa-secret", "m.secret",    "--key-id",
                                         "k"};

// A rejection is reported through ADD_FAILURE with the parser's text, and an empty
// ParsedCommandLine is returned. The test keeps running and its later expectations fail on empty
// values.
ParsedCommandLine parsed(const std::vector<std::string>& args) {
  auto outcome = interpret_command_line(args);
  if (auto* exit = std::get_if<ExitRequest>(&outcome)) {
    ADD_FAILURE() << "rejected: " << exit->text;
    return {};
  }
  return std::get<ParsedCommandLine>(std::move(outcome));
}

// The record `row` fills from `args`, which must name the row's command.
template <typename Args>
Args record(const CommandRow<Args>& row, const std::vector<std::string>& args) {
  // The command name is checked but conversion still runs, so a wrong command shows both the name
  // mismatch and the record mismatches.
  const ParsedCommandLine p = parsed(args);
  EXPECT_EQ(p.command, row.spec.name);
  return row.convert(p.args);
}

// The mirror of parsed: an accepted line becomes a failure and an empty ExitRequest, whose status
// 0 then fails any status check.
ExitRequest rejected(const std::vector<std::string>& args) {
  auto outcome = interpret_command_line(args);
  if (auto* exit = std::get_if<ExitRequest>(&outcome)) return *exit;
  ADD_FAILURE() << "accepted";
  return {};
}

// The extras follow the base options, so any conflict or duplicate in them is met after the
// required options are already present.
Sign sign_of(const std::vector<std::string>& extra) { return record(sign_row(), concat(kSign, extra)); }
Register register_of(const std::vector<std::string>& extra) { return record(register_row(), concat(kRegister, extra)); }

using Strings = std::vector<std::string>;

// The first call leaves out --pubkey-json and expects nullopt. The second uses the short -o for
// output and gives neither --binary-hash nor --tree, so those two stay nullopt.
TEST(CommandLine, SignRecordTakesEveryOption) {
  EXPECT_EQ(sign_of({"--binary", "bin"}).pubkey_json, std::nullopt);
  const Sign s = sign_of({"--binary", "bin", "--extras", "x.json", "-o", "out.json", "--on-behalf-of", "h",
                          "--delegation-ref", "g", "--pubkey-json", "ci.pub.json"});
  EXPECT_EQ(s.primitive, "warden");
  EXPECT_EQ(s.build_id, "b1");
  EXPECT_EQ(s.target, "x86_64");
  EXPECT_EQ(s.binary, "bin");
  EXPECT_EQ(s.binary_hash, std::nullopt);
  EXPECT_EQ(s.binary_version, "1.0");
  EXPECT_EQ(s.extras, "x.json");
  EXPECT_EQ(s.tree, std::nullopt);
  EXPECT_EQ(s.ed25519_seed, "e.seed");
  EXPECT_EQ(s.mldsa_secret, "m.secret");
  EXPECT_EQ(s.key_id, "k");
  EXPECT_EQ(s.pubkey_json, "ci.pub.json");
  EXPECT_EQ(s.output, "out.json");
  EXPECT_EQ(s.on_behalf_of, "h");
  EXPECT_EQ(s.delegation_ref, "g");
}

// A --tree-include that is followed directly by another option yields an empty list, not a missing
// one. Two --tree-include occurrences accumulate a, b then c. The exempt extensions keep their
// given order, o before a.
TEST(CommandLine, SignTreeListsTakeZeroOrMoreValuesPerOccurrence) {
  Sign s = sign_of({"--tree", "d", "--tree-include", "--tree-exempt-dir", "target"});
  EXPECT_EQ(s.tree, "d");
  EXPECT_EQ(s.tree_include, Strings{});
  EXPECT_EQ(s.tree_exempt_dir, Strings{"target"});
  s = sign_of({"--tree", "d", "--tree-include", "a", "b", "--tree-include", "c", "--tree-exempt-ext", "o", "a",
               "--tree-extra-hashes-file", "h.json"});
  EXPECT_EQ(s.tree_include, (Strings{"a", "b", "c"}));
  EXPECT_EQ(s.tree_exempt_ext, (Strings{"o", "a"}));
  EXPECT_EQ(s.tree_extra_hashes_file, "h.json");
}

// Each of these extras must parse: none at all, binary or binary hash with extras, --on-behalf-of
// without --delegation-ref, --manifest-from alone, and the "--output=o" form.
TEST(CommandLine, SignAcceptsAllowedCombinations) {
  for (const Strings& extra : std::vector<Strings>{{}, {"--binary", "x", "--extras", "e"},
                                                   {"--binary-hash", "h", "--extras", "e"}, {"--on-behalf-of", "h"},
                                                   {"--manifest-from", "f"}, {"--output=o"}}) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    EXPECT_TRUE(std::holds_alternative<ParsedCommandLine>(interpret_command_line(concat(kSign, extra))));
  }
}

// The conflicts are listed in both directions, and each expected line names first the option given
// first, as with --manifest-from before --binary. The tree options and --delegation-ref show
// one-way requirements. -v and --verbose after the subcommand show the tip.
TEST(CommandLine, SignRejectsConflictsAndBrokenRequirements) {
  struct Case {
    Strings extra;
    std::string first_line;
    std::string tip = {};
  };
  const std::vector<Case> cases{
      {{"--binary", "x", "--binary-hash", "h"}, "the argument '--binary <BINARY>' cannot be used with '--binary-hash <BINARY_HASH>'"},
      {{"--binary", "x", "--tree", "d"}, "the argument '--binary <BINARY>' cannot be used with '--tree <TREE>'"},
      {{"--manifest-from", "f", "--binary", "x"}, "the argument '--manifest-from <MANIFEST_FROM>' cannot be used with '--binary <BINARY>'"},
      {{"--binary-hash", "h", "--tree", "d"}, "the argument '--binary-hash <BINARY_HASH>' cannot be used with '--tree <TREE>'"},
      {{"--binary-hash", "h", "--manifest-from", "f"}, "the argument '--binary-hash <BINARY_HASH>' cannot be used with '--manifest-from <MANIFEST_FROM>'"},
      {{"--extras", "e", "--tree", "d"}, "the argument '--extras <EXTRAS>' cannot be used with '--tree <TREE>'"},
      {{"--extras", "e", "--manifest-from", "f"}, "the argument '--extras <EXTRAS>' cannot be used with '--manifest-from <MANIFEST_FROM>'"},
      {{"--tree", "d", "--manifest-from", "f"}, "the argument '--tree <TREE>' cannot be used with '--manifest-from <MANIFEST_FROM>'"},
      {{"--tree-include", "src"}, "the following required arguments were not provided:\n  --tree <TREE>"},
      {{"--tree-exempt-dir"}, "the following required arguments were not provided:\n  --tree <TREE>"},
      {{"--tree-exempt-ext", "o"}, "the following required arguments were not provided:\n  --tree <TREE>"},
      {{"--tree-extra-hashes-file", "h"}, "the following required arguments were not provided:\n  --tree <TREE>"},
      {{"--delegation-ref", "g"}, "the following required arguments were not provided:\n  --on-behalf-of <ON_BEHALF_OF>"},
      {{"--build-id", "b2"}, "the argument '--build-id <BUILD_ID>' cannot be used multiple times"},
      {{"-v"}, "unexpected argument '-v' found",
       "'-v' is an option of 'novat-build-sign' itself and goes before the subcommand: 'novat-build-sign -v sign ...'"},
      {{"--verbose"}, "unexpected argument '--verbose' found",
       "'--verbose' is an option of 'novat-build-sign' itself and goes before the subcommand: "
       "'novat-build-sign --verbose sign ...'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    const ExitRequest exit = rejected(concat(kSign, c.extra));
    // The tip, when a case has one, sits between the error line and the usage line, with a blank
    // line after it. For -v the text reads "error: unexpected argument '-v' found", a blank line,
    // "  tip: ...", a blank line, then "Usage: novat-build-sign sign ".
    const std::string tip = c.tip.empty() ? "" : "  tip: " + c.tip + "\n\n";
    // Only a prefix up to the start of the usage synopsis is compared, so the rest of the synopsis
    // can change without touching these cases.
    EXPECT_TRUE(exit.text.starts_with("error: " + c.first_line + "\n\n" + tip + "Usage: novat-build-sign sign "))
        << exit.text;
    // Every usage error, conflict, missing requirement, duplicate or unknown argument, exits with
    // status 2.
    EXPECT_EQ(exit.status, 2);
  }
}

TEST(CommandLine, TextValuesMustBeUtf8WhilePathsTakeAnyBytes) {
  // --key-id takes text, so a byte that is not valid UTF-8 rejects the whole line; the full
  // message is pinned here, down to its closing "--help" hint.
  EXPECT_EQ(rejected({"pubkey", "--ed25519-seed", "e", "--mldsa-secret", "m", "--key-id", "k\xff"}).text,
            "error: invalid UTF-8 was detected in one or more arguments\n\n"
            "Usage: novat-build-sign pubkey --ed25519-seed <ED25519_SEED> --mldsa-secret <MLDSA_SECRET> --key-id "
            "<KEY_ID>\n\nFor more information, try '--help'.\n");
  // The seed and the secret take paths, so the same kind of bytes passes through into the Pubkey
  // record unchanged.
  const Pubkey pubkey = record(pubkey_row(), {"pubkey", "--ed25519-seed", "e\xff", "--mldsa-secret", "\x80", "--key-id", "k"});
  EXPECT_EQ(pubkey.ed25519_seed, "e\xff");
  EXPECT_EQ(pubkey.mldsa_secret, "\x80");
}

// With only --target given, modules falls back to its default ["core"]. The source fields come out
// as empty strings, while notes, registry_url and pubkey_json stay nullopt.
TEST(CommandLine, RegisterDefaultsApplyOnlyWhenNotGiven) {
  Register r = register_of({"--target", "a:1"});
  EXPECT_EQ(r.modules, Strings{"core"});
  EXPECT_EQ(r.source_repo, "");
  EXPECT_EQ(r.source_commit, "");
  EXPECT_EQ(r.notes, std::nullopt);
  EXPECT_EQ(r.registry_url, std::nullopt);
  EXPECT_EQ(r.pubkey_json, std::nullopt);
  EXPECT_FALSE(r.dry_run);

  // --modules occurs twice: "a,b" is split at the comma and "c" is added, giving a, b, c with no
  // "core". The targets stay raw "name:path" strings in the order given, across the space and "="
  // forms.
  r = register_of({"--target", "b:2", "--modules", "a,b", "--target=a:1", "--modules", "c", "--source-repo", "u",
                   "--dry-run", "--build-hash", "sha256:x", "--registry-url", "https://r", "--notes", "n",
                   "--pubkey-json", "ci.pub.json"});
  EXPECT_EQ(r.target, (Strings{"b:2", "a:1"}));
  EXPECT_EQ(r.modules, (Strings{"a", "b", "c"}));
  EXPECT_EQ(r.source_repo, "u");
  EXPECT_EQ(r.build_hash, "sha256:x");
  EXPECT_EQ(r.registry_url, "https://r");
  EXPECT_EQ(r.notes, "n");
  EXPECT_EQ(r.pubkey_json, "ci.pub.json");
  EXPECT_TRUE(r.dry_run);
}

TEST(CommandLine, RegisterRequiresATarget) {
  // kRegister lacks only --target, so the list names just that option. An empty register lists all
  // seven required options below, in table order, each indented two spaces.
  EXPECT_TRUE(rejected(kRegister).text.starts_with(
      "error: the following required arguments were not provided:\n  --target <NAME:PATH>\n\n"));
  EXPECT_TRUE(rejected({"register"}).text.starts_with(
      "error: the following required arguments were not provided:\n  --project <PROJECT>\n"
      "  --binary-version <BINARY_VERSION>\n  --build-id <BUILD_ID>\n  --target <NAME:PATH>\n"
      "  --ed25519-seed <ED25519_SEED>\n  --mldsa-secret <MLDSA_SECRET>\n  --key-id <KEY_ID>\n\n"));
}

TEST(CommandLine, GenerateKeysShortAndLongFormsGiveTheSameRecord) {
  // The spellings are the separate short value, the attached short value "-okeys", the long form
  // with "=", and the long form with a space; all must fill output_dir the same way.
  for (const Strings& args : std::vector<Strings>{{"generate-keys", "-o", "keys"}, {"generate-keys", "-okeys"},
                                                  {"generate-keys", "--output-dir=keys"},
                                                  {"generate-keys", "--output-dir", "keys"}}) {
    EXPECT_EQ(record(generate_keys_row(), args).output_dir, "keys");
  }
}

TEST(CommandLine, VerboseOnlyBeforeTheSubcommand) {
  // -v and --verbose are program options and land in the top-level matches under the long name
  // "verbose". After the subcommand they are unknown arguments.
  EXPECT_TRUE(parsed({"-v", "self-test"}).top.flag("verbose"));
  EXPECT_TRUE(parsed({"--verbose", "self-test"}).top.flag("verbose"));
  EXPECT_FALSE(parsed({"self-test"}).top.flag("verbose"));
  EXPECT_EQ(rejected({"self-test", "-v"}).status, 2);
}

TEST(CommandLine, VerifyRecordAndRules) {
  const Verify v = record(verify_row(), {"verify", "--manifest", "m.json", "--ed25519-pub", "e.pub", "--mldsa-pub",
                                          "m.pub", "--key-id", "k", "--tree", "d", "--tree-extra-hashes-file", "h.json"});
  EXPECT_EQ(v.manifest, "m.json");
  EXPECT_EQ(v.contribution, std::nullopt);
  EXPECT_EQ(v.ed25519_pub, "e.pub");
  EXPECT_EQ(v.mldsa_pub, "m.pub");
  EXPECT_EQ(v.key_id, "k");
  EXPECT_EQ(v.tree, "d");
  EXPECT_EQ(v.tree_extra_hashes_file, "h.json");
  // --pubkey-json is repeatable; the space and "=" forms accumulate in order, giving p then q.
  EXPECT_EQ(record(verify_row(), {"verify", "--contribution", "c", "--pubkey-json", "p", "--pubkey-json=q"}).pubkey_json,
            (Strings{"p", "q"}));
  EXPECT_EQ(record(verify_row(), {"verify", "--contribution", "c", "--trusted-keys", "fleet/"}).trusted_keys, "fleet/");
  // The parser insists on a manifest or a contribution; the command itself on keys.
  EXPECT_TRUE(std::holds_alternative<ParsedCommandLine>(interpret_command_line(Strings{"verify", "--manifest", "m"})));
  // With neither --manifest nor --contribution, the required group rejects the line.
  EXPECT_EQ(rejected({"verify"}).status, 2);
  // The line for an unmet required group, showing both alternatives; it follows any missing single
  // options in the list.
  const std::string kNoObject = "\n  <--manifest <MANIFEST>|--contribution <CONTRIBUTION>>";

  struct Case {
    Strings args;
    std::string first_line;
  };
  // --ed25519-pub and --mldsa-pub each require the other. --binary and --tree both require
  // --manifest, so a --contribution does not satisfy them. When --manifest is already listed as
  // missing, the group line is not added again.
  const std::vector<Case> cases{
      {{"--pubkey-json", "p", "--ed25519-pub", "e", "--mldsa-pub", "m"},
       "the argument '--pubkey-json <PUBKEY_JSON>' cannot be used with '--ed25519-pub <ED25519_PUB>'"},
      {{"--mldsa-pub", "m", "--pubkey-json", "p"},
       "the argument '--mldsa-pub <MLDSA_PUB>' cannot be used with '--pubkey-json <PUBKEY_JSON>'"},
      {{"--trusted-keys", "d", "--pubkey-json", "p"},
       "the argument '--trusted-keys <TRUSTED_KEYS>' cannot be used with '--pubkey-json <PUBKEY_JSON>'"},
      {{"--ed25519-pub", "e", "--mldsa-pub", "m", "--trusted-keys", "d"},
       "the argument '--ed25519-pub <ED25519_PUB>' cannot be used with '--trusted-keys <TRUSTED_KEYS>'"},
      {{"--trusted-keys", "d", "--trusted-keys", "e"},
       "the argument '--trusted-keys <TRUSTED_KEYS>' cannot be used multiple times"},
      {{"--ed25519-pub", "e"},
       "the following required arguments were not provided:\n  --mldsa-pub <MLDSA_PUB>" + kNoObject},
      {{"--mldsa-pub", "m"},
       "the following required arguments were not provided:\n  --ed25519-pub <ED25519_PUB>" + kNoObject},
      {{}, "the following required arguments were not provided:" + kNoObject},
      {{"--manifest", "m", "--binary", "b", "--tree", "d"},
       "the argument '--binary <BINARY>' cannot be used with '--tree <TREE>'"},
      {{"--binary", "b"}, "the following required arguments were not provided:\n  --manifest <MANIFEST>"},
      {{"--tree-extra-hashes-file", "h"},
       "the following required arguments were not provided:\n  --tree <TREE>" + kNoObject},
      {{"--tree-extra-hashes-file", "h", "--tree", "d"},
       "the following required arguments were not provided:\n  --manifest <MANIFEST>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Only the error line and the blank line after it are compared, not the usage synopsis.
    EXPECT_TRUE(rejected(concat({"verify"}, c.args)).text.starts_with("error: " + c.first_line + "\n\n"));
  }
}

TEST(ParseTarget, SplitsAtTheFirstColon) {
  struct Case {
    std::string value;
    std::string name, path;
  };
  // The split is at the first colon only ("a:b:c" gives path "b:c"), and spaces around either part
  // are kept.
  for (const Case& c : std::vector<Case>{{"python-source-tree:./build-manifest.json", "python-source-tree",
                                          "./build-manifest.json"},
                                         {"a:b:c", "a", "b:c"},
                                         {" a : b ", " a ", " b "}}) {
    Result<TargetPair> pair = parse_target(c.value);
    ASSERT_TRUE(pair) << pair.error().message();
    EXPECT_EQ(pair->name, c.name);
    EXPECT_EQ(pair->path, c.path);
  }
}

TEST(ParseTarget, RejectsMissingParts) {
  struct Case {
    std::string value;
    std::string message;
  };
  // An empty value gets the no-separator message with "(got )". ":" reports the empty name rather
  // than the empty path.
  for (const Case& c : std::vector<Case>{
           {"noseparator",
            "--target value must be 'name:path' (got noseparator); example: --target "
            "python-source-tree:./build-manifest.json"},
           {"", "--target value must be 'name:path' (got ); example: --target python-source-tree:./build-manifest.json"},
           {":x", "--target value has empty name part: :x"},
           {"x:", "--target value has empty path part: x:"},
           {":", "--target value has empty name part: :"},
       }) {
    Result<TargetPair> pair = parse_target(c.value);
    ASSERT_FALSE(pair) << c.value;
    EXPECT_EQ(pair.error().message(), c.message);
    // These errors are built from the value alone and carry no cause.
    EXPECT_EQ(pair.error().cause(), nullptr);
  }
}

}  // namespace
}  // namespace novat::cli
