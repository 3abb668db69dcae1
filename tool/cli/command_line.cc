/*
 * Builds the table the command-line parser works from and turns its result into the records
 * declared in cli.h. Each subcommand has an accessor that builds one static CommandRow on first
 * call: a spec (options, conflicting pairs, required pairs) for the parser, and a convert lambda
 * that reads the parser's ArgMatches into its record. command_table gathers those specs, plus a
 * global verbose flag, into one ProgramSpec. parse_command_line copies argv, runs the generic
 * parse through interpret_command_line, and either returns the parsed line or writes the requested
 * text and exits the process. parse_target splits the raw `--target` values that register keeps
 * unsplit.
 */
#include "tool/cli/command_line.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/io/standard_streams.h"

namespace novat::cli {
namespace {

// Shorthands for the table rows.
OptionSpec text(std::string_view long_name, std::string_view value_name, std::string_view help) {
  // Only the named fields are set here; every other OptionSpec field keeps whatever OptionSpec's
  // own member initializers give it.
  return {.long_name = long_name, .kind = ValueKind::kText, .value_name = value_name, .help = help};
}
// Unlike text, the value is kept as a path (raw bytes, per cli.h) and carries a file hint; the
// hint is separate from the kind so directory can reuse this and change only the hint.
OptionSpec path(std::string_view long_name, std::string_view value_name, std::string_view help) {
  return {.long_name = long_name,
          .kind = ValueKind::kPath,
          .value_name = value_name,
          .help = help,
          .hint = ValueHint::kFile};
}
// Built on path so the value kind stays kPath; only the hint changes, e.g. for --tree,
// --trusted-keys and generate-keys' --output-dir.
OptionSpec directory(std::string_view long_name, std::string_view value_name, std::string_view help) {
  OptionSpec option = path(long_name, value_name, help);
  option.hint = ValueHint::kDirectory;
  return option;
}
// Takes and returns the spec by value, so these modifiers nest in any order, as in
// required(with_short('o', directory(...))) for generate-keys.
OptionSpec required(OptionSpec option) {
  option.required = true;
  return option;
}
// The short letter is added to an existing spec; for example, sign's --output also answers to -o.
OptionSpec with_short(char short_name, OptionSpec option) {
  option.short_name = short_name;
  return option;
}
// An option that may be given more than once, its values accumulating in order.
OptionSpec repeatable(OptionSpec option) {
  // Used for verify's --pubkey-json, whose values the converter reads with values() so all of them
  // reach Verify::pubkey_json in order.
  option.repeatable = true;
  return option;
}
// A list whose every occurrence takes the following arguments up to the next option.
OptionSpec text_list(std::string_view long_name, std::string_view value_name, std::string_view help) {
  // Starts from a text option, so the values stay UTF-8 text; the converter reads these with
  // values(), giving an empty vector when the option never appears.
  OptionSpec option = text(long_name, value_name, help);
  option.zero_or_more = true;
  return option;
}

}  // namespace

// A function-local static is initialized once, on the first call, and C++ makes that
// initialization thread-safe; every call returns a reference to the same row, which lives for the
// rest of the program. In the conflicts, binary, binary-hash, tree and manifest-from form all six
// possible pairs, so at most one of the four can be used; extras conflicts only with tree and
// manifest-from, so it can go with binary or binary-hash. By the help texts, each requirement pair
// names an option and the option it needs, e.g. tree-include needs tree.
const CommandRow<Sign>& sign_row() {
  static const CommandRow<Sign> row{
      .spec =
          {
              .name = "sign",
              .about =
                  "Sign a build manifest. Reads/computes binary hash, optional extras JSON, and emits a signed JSON "
                  "manifest",
              .options =
                  {
                      required(text(
                          "primitive", "PRIMITIVE",
                          R"t(Primitive name. Use snake_case ("warden", "envoy", "optic", "keeper", "ledger"). Anything else becomes Other(name))t")),
                      required(text("build-id", "BUILD_ID", "Build identifier (typically a git SHA or release tag)")),
                      required(text("target", "TARGET", "Target triple (e.g., x86_64-unknown-linux-gnu)")),
                      path(
                          "binary", "BINARY",
                          "Path to the binary whose SHA-256 the manifest covers. Mutually exclusive with --binary-hash, "
                          "--tree, --manifest-from"),
                      text(
                          "binary-hash", "BINARY_HASH",
                          R"t(Pre-computed binary hash ("sha256:..."). Mutually exclusive with --binary, --tree, --manifest-from)t"),
                      required(text("binary-version", "BINARY_VERSION",
                                    "Binary version string from the primitive's source")),
                      path("extras", "EXTRAS",
                           "Path to extras JSON file (optional). Conflicts with --tree and --manifest-from since those "
                           "produce typed extras"),
                      directory(
                          "tree", "TREE",
                          "File-tree mode: walk this directory, build a FileTreeExtras from per-file SHA-256 hashes, "
                          "and use the canonical tree hash as the manifest's binary_hash"),
                      text_list(
                          "tree-include", "TREE_INCLUDE",
                          "Top-level paths under --tree to include (allowlist). Empty means walk the whole --tree root"),
                      text_list("tree-exempt-dir", "TREE_EXEMPT_DIR", "Directory basenames to skip anywhere in --tree"),
                      text_list("tree-exempt-ext", "TREE_EXEMPT_EXT",
                                "File extensions (without dot) to skip in --tree"),
                      path("tree-extra-hashes-file", "TREE_EXTRA_HASHES_FILE",
                           "JSON file containing additional path→sha256 entries to merge into the file-tree map (e.g., "
                           "build-secret hashes)"),
                      path(
                          "manifest-from", "MANIFEST_FROM",
                          "Function-level mode: ingest a novat-manifest-tool output JSON file (function table + metadata) "
                          "and pack it into FunctionLevelExtras"),
                      required(path("ed25519-seed", "ED25519_SEED", "Path to raw 32-byte Ed25519 seed file")),
                      required(
                          path("mldsa-secret", "MLDSA_SECRET", "Path to raw ML-DSA-65 secret seed file (32 bytes)")),
                      required(text(
                          "key-id", "KEY_ID",
                          R"t(Signing key identifier — the **pipeline node**'s federation key_id (formerly "steward"; under the FSD-003 pipeline-as-delegated-attester model this is the pipeline node, owner-bound to a human))t")),
                      path("pubkey-json", "PUBKEY_JSON",
                           "Public keys as the JSON object `pubkey` prints (the keys consumers trust): refuse to sign "
                           "unless the seed files derive exactly these keys"),
                      with_short('o', path("output", "OUTPUT",
                                           "Output path for the signed manifest. If omitted, writes to stdout")),
                      text(
                          "on-behalf-of", "ON_BEHALF_OF",
                          "CC-native dual-emit (transition): the human `key_id` the pipeline attests **on behalf of**. "
                          "With `--delegation-ref`, also emits a `build_manifest_contribution` CEG object to the outbox "
                          "(FSD-003)"),
                      text(
                          "delegation-ref", "DELEGATION_REF",
                          "The `delegates_to(human → pipeline, infra:attest)` grant id that authorizes this pipeline to "
                          "publish on the human's behalf"),
                  },
              .conflicts =
                  {
                      {"binary", "binary-hash"},
                      {"binary", "tree"},
                      {"binary", "manifest-from"},
                      {"binary-hash", "tree"},
                      {"binary-hash", "manifest-from"},
                      {"extras", "tree"},
                      {"extras", "manifest-from"},
                      {"tree", "manifest-from"},
                  },
              .requirements =
                  {
                      {"tree-include", "tree"},
                      {"tree-exempt-dir", "tree"},
                      {"tree-exempt-ext", "tree"},
                      {"tree-extra-hashes-file", "tree"},
                      {"delegation-ref", "on-behalf-of"},
                  },
          },
      .convert = [](const ArgMatches& m) -> Sign {
        // Required options go through value_or(""), so the plain-string fields always get a value;
        // optional ones stay std::optional, so "not given" remains distinct from an empty value.
        // The three tree lists come from values() and keep their command-line order.
        return {
            .primitive = m.value("primitive").value_or(""),
            .build_id = m.value("build-id").value_or(""),
            .target = m.value("target").value_or(""),
            .binary = m.value("binary"),
            .binary_hash = m.value("binary-hash"),
            .binary_version = m.value("binary-version").value_or(""),
            .extras = m.value("extras"),
            .tree = m.value("tree"),
            .tree_include = m.values("tree-include"),
            .tree_exempt_dir = m.values("tree-exempt-dir"),
            .tree_exempt_ext = m.values("tree-exempt-ext"),
            .tree_extra_hashes_file = m.value("tree-extra-hashes-file"),
            .manifest_from = m.value("manifest-from"),
            .ed25519_seed = m.value("ed25519-seed").value_or(""),
            .mldsa_secret = m.value("mldsa-secret").value_or(""),
            .key_id = m.value("key-id").value_or(""),
            .pubkey_json = m.value("pubkey-json"),
            .output = m.value("output"),
            .on_behalf_of = m.value("on-behalf-of"),
            .delegation_ref = m.value("delegation-ref"),
        };
      },
  };
  // Callers receive the static itself, so the spec and its converter are shared by command_table
  // and every other user of this accessor.
  return row;
}

// The one option is required and has the short form -o; the about text lists the four files the
// command writes into that directory.
const CommandRow<GenerateKeys>& generate_keys_row() {
  static const CommandRow<GenerateKeys> row{
      .spec =
          {
              .name = "generate-keys",
              .about =
                  "Generate a fresh Ed25519 + ML-DSA-65 keypair pair for testing or one-off CI bootstrap. Writes four "
                  "files into --output-dir: - ed25519.seed       (32 bytes, raw) - ed25519.pub        (32 bytes, raw) "
                  "- mldsa65.secret     (32 bytes, raw) - mldsa65.pub        (1952 bytes, raw)",
              .options = {required(with_short(
                  'o', directory("output-dir", "OUTPUT_DIR", "Directory to write keys into. Created if missing")))},
          },
      .convert = [](const ArgMatches& m) { return GenerateKeys{.output_dir = m.value("output-dir").value_or("")}; },
  };
  return row;
}

// All three options are required and no conflicts or requirements are listed, so the converter
// only copies strings.
const CommandRow<Pubkey>& pubkey_row() {
  static const CommandRow<Pubkey> row{
      .spec =
          {
              .name = "pubkey",
              .about =
                  R"t(Derive + print the PUBLIC keys of an EXISTING seed pair (never mutates, never emits secret material). Use this to surface the pipeline node's pubkeys for blessing — an accord holder delegates `infra:attest` to this key_id, and its pubkeys get pinned as the `pipeline_member`. Prints a JSON object (stdout) the client's "bless a CI keypair" card consumes, plus a human copy-block (stderr))t",
              .options =
                  {
                      required(
                          path("ed25519-seed", "ED25519_SEED", "Path to the existing raw 32-byte Ed25519 seed file")),
                      required(path("mldsa-secret", "MLDSA_SECRET",
                                    "Path to the existing raw 32-byte ML-DSA-65 secret seed file")),
                      required(
                          text("key-id", "KEY_ID",
                               "The pipeline node's federation `key_id` (e.g. `novat-warden-build-pipeline`) these "
                               "pubkeys belong to")),
                  },
          },
      .convert =
          [](const ArgMatches& m) {
            // value_or("") yields an empty string only if the matches have no value for an option,
            // which the required marks are meant to rule out.
            return Pubkey{.ed25519_seed = m.value("ed25519-seed").value_or(""),
                          .mldsa_secret = m.value("mldsa-secret").value_or(""),
                          .key_id = m.value("key-id").value_or("")};
          },
  };
  return row;
}

// The spec has no options, so the converter ignores its ArgMatches and always returns an empty
// SelfTest.
const CommandRow<SelfTest>& self_test_row() {
  static const CommandRow<SelfTest> row{
      .spec =
          {
              .name = "self-test",
              .about = "Run a quick crypto self-test (sign + verify on a fresh keypair). Exits 0 if the underlying "
                       "primitives are working",
          },
      .convert = [](const ArgMatches&) { return SelfTest{}; },
  };
  return row;
}

// kRegisterAbout is a constexpr string_view, so the same text can be the short about and also be
// formatted as the first paragraph of long_about.
const CommandRow<Register>& register_row() {
  static constexpr std::string_view kRegisterAbout =
      "Register a release with NOVATLedger. Writes the `builds` parent row plus, in binary mode, `binary_manifests` "
      "and `function_manifests` rows. File-vs-binary mode auto-detected from the per-target BuildManifest's extras";

  // The row comes from an immediately invoked lambda because target, source-repo, source-commit
  // and modules need fields the shorthands don't set (repeatable, default_value, delimiter) before
  // they go into the options list. long_about is static inside the lambda, so the formatted text
  // is built once and outlives the lambda call.
  static const CommandRow<Register> row = [] {
    // The about as its own first paragraph, then the details --help adds.
    static const std::string long_about = fmt::format(
        "{}.\n\n"
        "All endpoints use HTTP with bearer auth (REGISTRY_ADMIN_TOKEN). The gRPC `RegisterBuild` path was retired in "
        "v1.10.1 — use `novat-build-sign register --help` if you're upgrading from v1.10.0 and need the old flag "
        "mapping.\n\n"
        "Closes NOVATWarden#6.",
        kRegisterAbout);
    // The value is kept as a raw "name:path" string; the parser does not split it, and
    // parse_target does that later, one value at a time.
    OptionSpec target = required(text(
        "target", "NAME:PATH",
        "Per-target manifest. Repeatable. Format: `name:path`, e.g. `--target python-source-tree:./build-manifest.json`. "
        "File mode requires exactly one target carrying FileTreeExtras; binary mode allows multiple targets"));
    // Set directly, with the same effect as the repeatable() helper, so each `--target` occurrence
    // adds one entry to Register::target.
    target.repeatable = true;
    OptionSpec source_repo = text("source-repo", "SOURCE_REPO", "Source repository URL for the builds row");
    // With the empty default, an omitted --source-repo converts to "", which cli.h documents for
    // Register::source_repo; the converter's value_or("") gives the same result.
    source_repo.default_value = "";
    OptionSpec source_commit = text("source-commit", "SOURCE_COMMIT", "Source commit SHA for the builds row");
    // Same as source-repo: an omitted --source-commit becomes "" rather than an absent value.
    source_commit.default_value = "";
    OptionSpec modules =
        text("modules", "MODULES",
             R"t(Modules included in the build. Comma-separated or repeated. Defaults to `["core"]`)t");
    // Per its help text, modules can be repeated and comma-separated; the converter reads them
    // with values(), so both forms end up in one list.
    modules.repeatable = true;
    // The comma delimiter lets one occurrence such as `--modules core,extra` carry several
    // modules, as the help text describes.
    modules.delimiter = ',';
    // The default "core" gives Register::modules its documented {"core"} when --modules is never
    // given.
    modules.default_value = "core";
    // Options are listed in help order; dry-run is written as a full designated initializer
    // because no shorthand builds a flag.
    return CommandRow<Register>{
        .spec =
            {
                .name = "register",
                .about = kRegisterAbout,
                .long_about = long_about,
                .options =
                    {
                        required(text(
                            "project", "PROJECT",
                            R"t(NOVAT primitive's project name in kebab-case (e.g., "novat-envoy", "novat-keeper", "novat-optic"). Must match the `project` value the trusted_primitive_keys row is registered under)t")),
                        required(text(
                            "binary-version", "BINARY_VERSION",
                            R"t(Binary version string (e.g., "2.7.10"). Must match the binary_version field in every per-target manifest)t")),
                        required(text("build-id", "BUILD_ID", "Build identifier (typically a git SHA)")),
                        target,
                        source_repo,
                        source_commit,
                        modules,
                        text("notes", "NOTES", "Optional notes text persisted on the builds + binary_manifests rows"),
                        required(path("ed25519-seed", "ED25519_SEED",
                                      "Path to the Ed25519 seed file (32 bytes). Used to sign the `builds` row's "
                                      "CanonicalBuild. Same format as `novat-build-sign sign --ed25519-seed`")),
                        required(
                            path("mldsa-secret", "MLDSA_SECRET",
                                 "Path to the ML-DSA-65 secret seed file (32 bytes). Used to sign the `builds` row's "
                                 "CanonicalBuild. Same format as `novat-build-sign sign --mldsa-secret`")),
                        required(
                            text("key-id", "KEY_ID", "Steward `key_id` for the signature. Stored on the `builds` row")),
                        path("pubkey-json", "PUBKEY_JSON",
                             "Public keys as the JSON object `pubkey` prints (the keys consumers trust): refuse to "
                             "register unless the seed files derive exactly these keys"),
                        text(
                            "registry-url", "REGISTRY_URL",
                            "Registry HTTP base URL (e.g., `<https://registry.example.com>`). Falls back to `$REGISTRY_URL` "
                            "env var if not provided"),
                        text(
                            "build-hash", "BUILD_HASH",
                            "Override the derived build_hash. By default, build_hash is computed as sha256(sorted "
                            "target_name:manifest_hash pairs); pass this to inject a custom value (e.g., a git tree hash)"),
                        {.long_name = "dry-run",
                         .kind = ValueKind::kFlag,
                         .help = "Print intended payloads and exit without contacting the registry"},
                    },
            },
        .convert = [](const ArgMatches& m) -> Register {
          // target and modules come from values(), so every occurrence is kept in order; dry_run
          // reads the flag, so it is false unless --dry-run is on the line.
          return {
              .project = m.value("project").value_or(""),
              .binary_version = m.value("binary-version").value_or(""),
              .build_id = m.value("build-id").value_or(""),
              .target = m.values("target"),
              .source_repo = m.value("source-repo").value_or(""),
              .source_commit = m.value("source-commit").value_or(""),
              .modules = m.values("modules"),
              .notes = m.value("notes"),
              .ed25519_seed = m.value("ed25519-seed").value_or(""),
              .mldsa_secret = m.value("mldsa-secret").value_or(""),
              .key_id = m.value("key-id").value_or(""),
              .pubkey_json = m.value("pubkey-json"),
              .registry_url = m.value("registry-url"),
              .build_hash = m.value("build-hash"),
              .dry_run = m.flag("dry-run"),
          };
        },
    };
  }();
  return row;
}

// Key sources are given as repeated --pubkey-json, as --trusted-keys, or as the raw --ed25519-pub
// and --mldsa-pub pair. The conflicts allow only one of those three forms on a line. The two
// requirement pairs that name each other make the raw keys all-or-nothing: each needs the other.
// --binary and --tree each need --manifest and conflict with each other. The required group names
// manifest and contribution, and the about says "and/or", so one or both may be given. The json
// flag sets report_form, a field that parse_command_line reads back from a rejected line's
// ExitRequest.
const CommandRow<Verify>& verify_row() {
  static const CommandRow<Verify> row{
      .spec =
          {
              .name = "verify",
              .about = "Verify a signed build manifest and/or an outbox contribution against the signer's public keys",
              .options =
                  {
                      path("manifest", "MANIFEST", "Signed build manifest to verify"),
                      path("contribution", "CONTRIBUTION", "Outbox contribution object to verify"),
                      repeatable(path(
                          "pubkey-json", "PUBKEY_JSON",
                          "Public keys as the JSON object `pubkey` prints; its fingerprint must match the keys, its "
                          "key_id the one the manifest or contribution names. Give it once per signer to trust several: "
                          "the named key_id picks the document. Conflicts with --trusted-keys, --ed25519-pub and "
                          "--mldsa-pub")),
                      directory(
                          "trusted-keys", "TRUSTED_KEYS",
                          "Directory of public-key documents as `pubkey` prints them, one per signer of a fleet: its "
                          "*.json files, at most 1024. The key_id the manifest or contribution names picks the document"),
                      path("ed25519-pub", "ED25519_PUB", "Raw 32-byte Ed25519 public key file (needs --mldsa-pub)"),
                      path("mldsa-pub", "MLDSA_PUB", "Raw 1952-byte ML-DSA-65 public key file (needs --ed25519-pub)"),
                      text("key-id", "KEY_ID", "Key identifier the signature must name (optional)"),
                      path(
                          "binary", "BINARY",
                          "Binary whose SHA-256 must equal the manifest's binary_hash (needs --manifest; conflicts with "
                          "--tree)"),
                      directory(
                          "tree", "TREE",
                          "Directory to re-walk with the rules recorded in the manifest's file-tree extras and compare "
                          "file by file (needs --manifest)"),
                      path(
                          "tree-extra-hashes-file", "TREE_EXTRA_HASHES_FILE",
                          "JSON file of path→sha256 entries merged into the re-walked tree, as at signing (needs --tree)"),
                      {.long_name = "json",
                       .kind = ValueKind::kFlag,
                       .help =
                           "Print one JSON object per checked object on stdout, passed or failed, instead of the text "
                           "lines",
                       .report_form = true},
                  },
              .conflicts =
                  {
                      {"pubkey-json", "ed25519-pub"},
                      {"pubkey-json", "mldsa-pub"},
                      {"pubkey-json", "trusted-keys"},
                      {"trusted-keys", "ed25519-pub"},
                      {"trusted-keys", "mldsa-pub"},
                      {"binary", "tree"},
                  },
              .requirements =
                  {
                      {"ed25519-pub", "mldsa-pub"},
                      {"mldsa-pub", "ed25519-pub"},
                      {"binary", "manifest"},
                      {"tree", "manifest"},
                      {"tree-extra-hashes-file", "tree"},
                  },
              .required_groups = {{"manifest", "contribution"}},
          },
      .convert = [](const ArgMatches& m) -> Verify {
        // pubkey_json keeps command-line order; per the help text, the key_id named in the checked
        // object picks which of these documents is used.
        return {
            .manifest = m.value("manifest"),
            .contribution = m.value("contribution"),
            .pubkey_json = m.values("pubkey-json"),
            .trusted_keys = m.value("trusted-keys"),
            .ed25519_pub = m.value("ed25519-pub"),
            .mldsa_pub = m.value("mldsa-pub"),
            .key_id = m.value("key-id"),
            .binary = m.value("binary"),
            .tree = m.value("tree"),
            .tree_extra_hashes_file = m.value("tree-extra-hashes-file"),
            .json = m.flag("json"),
        };
      },
  };
  // The row holds the converter, so callers that have the parser's matches can build a Verify from
  // them.
  return row;
}

// Each row accessor is called here, so every row's static is built before the table; only the spec
// of each row enters the table. The table owns the single global option, --verbose/-v.
const ProgramSpec& command_table() {
  static const ProgramSpec table{
      .name = kProgramName,
      .version = NOVAT_VERSION,
      .about = "Sign a NOVAT PoB BuildManifest with hybrid Ed25519 + ML-DSA-65 signatures",
      .options = {{.long_name = "verbose", .short_name = 'v', .kind = ValueKind::kFlag}},
      .commands = {sign_row().spec, generate_keys_row().spec, pubkey_row().spec, self_test_row().spec,
                   register_row().spec, verify_row().spec},
  };
  return table;
}

// Takes the arguments without the program name and returns every outcome, an exit request
// included, as a value; unlike parse_command_line, it never ends the process.
ParseOutcome interpret_command_line(std::span<const std::string> args) { return parse(command_table(), args); }

// Returns only when the line parsed; on any ExitRequest it writes the request's text and ends the
// process with the request's status, so callers never see a usage error.
ParsedCommandLine parse_command_line(int argc, char** argv, const UsageReport& usage_report) {
  std::vector<std::string> args;
  // Starts at 1 to drop argv[0], the program name, which the table does not expect.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseOutcome outcome = interpret_command_line(args);
  // ParseOutcome holds either the parsed line or an ExitRequest; the parsed line is moved out of
  // the variant and returned.
  if (auto* parsed = std::get_if<ParsedCommandLine>(&outcome)) return std::move(*parsed);
  const auto& exit = std::get<ExitRequest>(outcome);
  // For a stdout request only its text is written, nothing goes to stderr, and no usage report is
  // built.
  if (exit.stream == Stream::kStdout) {
    (void)io::write_stdout(exit.text);  // help asked for and piped into a closed reader: nothing else to do
    std::exit(exit.status);
  }
  // A program reading the report learns of the rejected line from it; the
  // usage error itself goes to standard error as always.
  std::string report;
  // A report is built only when the request is marked as report form and a usage_report callback
  // was supplied; otherwise report stays empty.
  if (exit.report_form && usage_report) report = usage_report(exit.command, exit.text);
  // An empty report writes nothing to stdout and leaves written as a default Status.
  const Status written = report.empty() ? Status() : io::write_stdout(report);
  // The usage text always goes to stderr, after the report has been written, so stdout carries
  // only the report.
  io::write_stderr(exit.text);
  // A failed report write is reported on stderr after the usage text, and the exit status is not
  // changed.
  if (!written) io::write_stderr(fmt::format("Error: {}\n", written.error().message()));
  std::exit(exit.status);
}

// Splits at the first colon, so only the path may contain colons: "a:b:c" gives name "a" and path
// "b:c". ":x" fails with an empty name, "x:" fails with an empty path, and "x" with no colon fails
// with the example message.
Result<TargetPair> parse_target(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    return fail(fmt::format(
        "--target value must be 'name:path' (got {}); example: --target python-source-tree:./build-manifest.json",
        value));
  }
  if (colon == 0) return fail(fmt::format("--target value has empty name part: {}", value));
  if (colon + 1 == value.size()) return fail(fmt::format("--target value has empty path part: {}", value));
  // Both parts are copied into owned strings, so the result does not depend on the lifetime of the
  // string_view's storage.
  return TargetPair{.name = std::string(value.substr(0, colon)), .path = std::string(value.substr(colon + 1))};
}

}  // namespace novat::cli
