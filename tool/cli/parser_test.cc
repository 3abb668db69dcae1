/*
 * Checks parse end to end against one toy program table. Each test runs argument lists through run
 * and checks either the values and flags in the ParsedCommandLine or the exact text, stream and
 * status of the ExitRequest. Table-driven cases are wrapped in SCOPED_TRACE, so a failure shows
 * the argument list that caused it. Expected usage errors are built with usage_error and tipped,
 * which rebuild the layout that LevelParser::usage_error produces.
 */
#include "tool/cli/parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace novat::cli {
namespace {

// A small program exercising every rule the engine knows.
const ProgramSpec& toy() {
  // Built once as a function-local static and kept for the whole run, so string views taken from
  // it stay valid. name and level are required, list takes zero or more values, tag is repeatable
  // and split on commas, a conflicts with b and file, c requires b (which has a default), and idle
  // declares no options.
  static const ProgramSpec spec{
      .name = "toy",
      .version = "1.2.3",
      .about = "A toy",
      .options = {{.long_name = "quiet", .short_name = 'q', .kind = ValueKind::kFlag}},
      .commands =
          {
              {.name = "run",
               .about = "Run it",
               .long_about = "Run it.\n\nAt length.",
               .options =
                   {
                       {.long_name = "name", .value_name = "NAME", .required = true, .help = "A name"},
                       {.long_name = "file", .short_name = 'f', .kind = ValueKind::kPath, .value_name = "FILE"},
                       {.long_name = "list", .value_name = "LIST", .zero_or_more = true},
                       {.long_name = "tag", .value_name = "TAG", .repeatable = true, .delimiter = ','},
                       {.long_name = "mode", .value_name = "MODE", .default_value = "fast", .help = "How"},
                       {.long_name = "dry", .short_name = 'd', .kind = ValueKind::kFlag, .report_form = true},
                       {.long_name = "a", .value_name = "A"},
                       {.long_name = "b", .value_name = "B", .default_value = "bee"},
                       {.long_name = "c", .value_name = "C"},
                       {.long_name = "level", .value_name = "LEVEL", .required = true},
                   },
               .conflicts = {{"a", "b"}, {"a", "file"}},
               .requirements = {{"c", "b"}}},
              {.name = "idle", .about = "Do nothing"},
          },
  };
  return spec;
}

ParseOutcome run(const std::vector<std::string>& args) { return parse(toy(), args); }

// `run` with its two required options, then `extra`.
std::vector<std::string> run_with(std::vector<std::string> extra) {
  // The required options come first, so a case fails only on what its extras add; the first extra
  // argument sits at index 5.
  std::vector<std::string> args{"run", "--name", "n", "--level", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The default usage is run's synopsis, which lists its required options; top-level cases pass
// top_usage instead. The default lives only on this declaration, because the definition below may
// not repeat it.
std::string usage_error(std::string_view message, std::string_view usage = "toy run [OPTIONS] --name <NAME> --level <LEVEL>");

// A usage error of `run` with a tip line.
std::string tipped(std::string_view message, std::string_view tip) {
  // Hard-codes run's synopsis and puts the tip line between the message and the usage.
  return fmt::format("error: {}\n\n  tip: {}\n\nUsage: toy run [OPTIONS] --name <NAME> --level <LEVEL>\n\n"
                     "For more information, try '--help'.\n",
                     message, tip);
}

std::string usage_error(std::string_view message, std::string_view usage) {
  return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
}

TEST(Parser, MatchesValuesByTheirRules) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
    std::vector<std::string> values;
  };
  // Among the cases: an empty string is taken as a value; a path value that is not UTF-8 is kept
  // as raw bytes, since only text is checked; in "-df dir" the flag d is followed by f, which
  // takes the next argument; a zero-or-more option followed by another option gets no values;
  // "--tag=" adds one empty value.
  const std::vector<Case> cases{
      {run_with({}), "name", {"n"}},
      {{"run", "--name=x=y", "--level", ""}, "name", {"x=y"}},
      {{"run", "--name", "ünï", "--level", ""}, "name", {"ünï"}},
      {run_with({"--file", "-"}), "file", {"-"}},
      {run_with({"-fdir"}), "file", {"dir"}},
      {run_with({"-f=dir"}), "file", {"dir"}},
      {run_with({"-f", "dir"}), "file", {"dir"}},
      {run_with({"-df", "dir"}), "file", {"dir"}},
      {run_with({"--file", "\xff\xfe"}), "file", {"\xff\xfe"}},
      {run_with({"--list", "a", "b", "--list", "c"}), "list", {"a", "b", "c"}},
      {run_with({"--list", "--dry"}), "list", {}},
      {run_with({"--list=a"}), "list", {"a"}},
      {run_with({"--tag", "a,b", "--tag", "c", "--tag="}), "tag", {"a", "b", "c", ""}},
      {run_with({"--tag", "a,,b"}), "tag", {"a", "", "b"}},
      {run_with({}), "mode", {"fast"}},
      {run_with({"--mode", "slow"}), "mode", {"slow"}},
      {run_with({}), "b", {"bee"}},
      {run_with({"--"}), "name", {"n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome outcome = run(c.args);
    // The message reads the ExitRequest only when the assertion fails, showing why parsing
    // stopped.
    ASSERT_TRUE(std::holds_alternative<ParsedCommandLine>(outcome)) << std::get<ExitRequest>(outcome).text;
    EXPECT_EQ(std::get<ParsedCommandLine>(outcome).args.values(c.option), c.values);
  }
}

TEST(Parser, FlagsAndPresence) {
  // -q comes before the subcommand, so it lands in the top level's matches; --list with no values
  // still counts as present.
  auto outcome = run({"-q", "run", "--name", "n", "--level", "1", "-d", "--list"});
  ASSERT_TRUE(std::holds_alternative<ParsedCommandLine>(outcome));
  const auto& parsed = std::get<ParsedCommandLine>(outcome);
  EXPECT_EQ(parsed.command, "run");
  EXPECT_TRUE(parsed.top.flag("quiet"));
  EXPECT_TRUE(parsed.args.flag("dry"));
  EXPECT_TRUE(parsed.args.present("list"));
  EXPECT_FALSE(parsed.args.present("mode"));  // a default is not an occurrence
  EXPECT_EQ(parsed.args.value("mode"), "fast");
  EXPECT_EQ(parsed.args.value("a"), std::nullopt);
}

TEST(Parser, HelpAndVersionGoToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string starts_with;
  };
  // -h and --help differ only for a subcommand, where --help shows long_about. "-qh" shows that a
  // flag may precede h in a cluster.
  const std::vector<Case> cases{
      {{"--help"}, "A toy\n\nUsage: toy [OPTIONS] <COMMAND>\n"},
      {{"-h"}, "A toy\n"},
      {{"-qh"}, "A toy\n"},
      {{"help"}, "A toy\n"},
      {{"--version"}, "toy 1.2.3\n"},
      {{"-V"}, "toy 1.2.3\n"},
      {{"run", "-h"}, "Run it\n\nUsage: toy run [OPTIONS] --name <NAME> --level <LEVEL>\n"},
      {{"run", "--help"}, "Run it.\n\nAt length.\n\nUsage: "},
      {{"help", "run"}, "Run it.\n\nAt length.\n\nUsage: "},
      {{"run", "--bogus-later-never-read", "-h"}, "error: "},  // an earlier usage error wins
      {{"run", "-h", "--bogus"}, "Run it\n"},                   // help stops parsing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome outcome = run(c.args);
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(outcome));
    const auto& exit = std::get<ExitRequest>(outcome);
    EXPECT_TRUE(exit.text.starts_with(c.starts_with)) << exit.text;
    // Error cases check only the start of the text; their stream and status are tested with the
    // usage errors.
    if (!c.starts_with.starts_with("error: ")) {
      EXPECT_EQ(exit.stream, Stream::kStdout);
      EXPECT_EQ(exit.status, 0);
    }
  }
}

TEST(Parser, HelpPageListsOptionsAlignedWithDefaults) {
  auto outcome = run({"run", "-h"});
  // The help texts start in one column, defaults are appended as "[default: ...]", and the
  // built-in help line comes last.
  EXPECT_EQ(std::get<ExitRequest>(outcome).text,
            "Run it\n"
            "\n"
            "Usage: toy run [OPTIONS] --name <NAME> --level <LEVEL>\n"
            "\n"
            "Options:\n"
            "      --name <NAME>       A name\n"
            "  -f, --file <FILE>\n"
            "      --list [<LIST>...]\n"
            "      --tag <TAG>\n"
            "      --mode <MODE>       How [default: fast]\n"
            "  -d, --dry\n"
            "      --a <A>\n"
            "      --b <B>             [default: bee]\n"
            "      --c <C>\n"
            "      --level <LEVEL>\n"
            "  -h, --help              Print help (see more with '--help')\n");
}

TEST(Parser, NoArgumentsPrintsHelpOnStandardErrorWithStatusTwo) {
  // The only help text that goes to stderr with status 2.
  auto exit = std::get<ExitRequest>(run({}));
  EXPECT_TRUE(exit.text.starts_with("A toy\n"));
  EXPECT_EQ(exit.stream, Stream::kStderr);
  EXPECT_EQ(exit.status, 2);
}

TEST(Parser, UsageErrorsHaveExactTexts) {
  // Usage line of the top level, used for errors found before a subcommand is chosen or for an
  // unknown subcommand.
  const std::string top_usage = "toy [OPTIONS] <COMMAND>";
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Missing options are listed together in table order. The conflict cases show the report order:
  // the option given first is named first, and with file given before b, the file/a pair wins over
  // the a/b pair. "-V" and "--version" after run get the placement tip even though they are built
  // in. The escaped expectations follow display::value's rendering and are compared byte for byte.
  const std::vector<Case> cases{
      {{"run"}, usage_error("the following required arguments were not provided:\n  --name <NAME>\n  --level <LEVEL>")},
      {run_with({"--c", "x"}), usage_error("the following required arguments were not provided:\n  --b <B>")},
      {run_with({"--a", "x", "--b", "y"}), usage_error("the argument '--a <A>' cannot be used with '--b <B>'")},
      {run_with({"--b", "y", "--a", "x"}), usage_error("the argument '--b <B>' cannot be used with '--a <A>'")},
      {run_with({"-f", "p", "--b", "y", "--a", "x"}),
       usage_error("the argument '--file <FILE>' cannot be used with '--a <A>'")},
      {run_with({"--mode", "a", "--mode=b"}), usage_error("the argument '--mode <MODE>' cannot be used multiple times")},
      {run_with({"-d", "-d"}), usage_error("the argument '--dry' cannot be used multiple times")},
      {run_with({"--mode"}), usage_error("a value is required for '--mode <MODE>' but none was supplied")},
      {run_with({"--mode", "-x"}),
       "error: a value is required for '--mode <MODE>' but none was supplied\n\n"
       "  tip: to pass '-x' as a value, use '--mode=-x'\n\n"
       "Usage: toy run [OPTIONS] --name <NAME> --level <LEVEL>\n\nFor more information, try '--help'.\n"},
      {run_with({"--dry=yes"}), usage_error("unexpected value 'yes' for '--dry' found; no more were expected")},
      {run_with({"--help=x"}), usage_error("unexpected value 'x' for '--help' found; no more were expected")},
      {run_with({"stray"}), usage_error("unexpected argument 'stray' found")},
      {run_with({"--", "--mode"}), usage_error("unexpected argument '--mode' found")},
      // A top-level option after the subcommand: the tip says where it goes.
      {run_with({"-q"}), tipped("unexpected argument '-q' found", "'-q' is an option of 'toy' itself and goes before the subcommand: 'toy -q run ...'")},
      {run_with({"-V"}), tipped("unexpected argument '-V' found", "'-V' is an option of 'toy' itself and goes before the subcommand: 'toy -V run ...'")},
      {run_with({"--quiet"}), tipped("unexpected argument '--quiet' found", "'--quiet' is an option of 'toy' itself and goes before the subcommand: 'toy --quiet run ...'")},
      {run_with({"--version"}), tipped("unexpected argument '--version' found", "'--version' is an option of 'toy' itself and goes before the subcommand: 'toy --version run ...'")},
      {run_with({"--zzz"}), usage_error("unexpected argument '--zzz' found")},
      {run_with({"--lvel", "2"}),
       "error: unexpected argument '--lvel' found\n\n  tip: a similar argument exists: '--level'\n\n"
       "Usage: toy run [OPTIONS] --name <NAME> --level <LEVEL>\n\nFor more information, try '--help'.\n"},
      {run_with({"--\xff"}), usage_error("unexpected argument '--\xEF\xBF\xBD' found")},
      // A cut-off character is one ill-formed piece and shows as one U+FFFD,
      // as in paths.
      {run_with({"--x\xE2\x82y"}), usage_error("unexpected argument '--x\xEF\xBF\xBDy' found")},
      {{"x\xE2\x82"}, usage_error("unrecognized subcommand 'x\xEF\xBF\xBD'", top_usage)},
      // Controls in an argument are shown escaped, never passed to the terminal.
      {run_with({"--a\x1b[31m\xC2\x9B"}), usage_error("unexpected argument '--a\\u001b[31m\\u009b' found")},
      {{"r\xE2\x80\xAEun"}, usage_error("unrecognized subcommand 'r\\u202eun'", top_usage)},
      {run_with({"--mode", "\xc3\x28"}), usage_error("invalid UTF-8 was detected in one or more arguments")},
      {run_with({"--list", "ok", "\xed\xa0\x80"}), usage_error("invalid UTF-8 was detected in one or more arguments")},
      {{"-q"},
       usage_error("'toy' requires a subcommand but one was not provided", top_usage)},
      {{"--quiet=1", "run"}, usage_error("unexpected value '1' for '--quiet' found; no more were expected", top_usage)},
      {{"idle", "x"}, usage_error("unexpected argument 'x' found", "toy idle")},
      {{"walk"}, usage_error("unrecognized subcommand 'walk'", top_usage)},
      {{"help", "walk"}, usage_error("unrecognized subcommand 'walk'", top_usage)},
      {{"runn"},
       "error: unrecognized subcommand 'runn'\n\n  tip: a similar subcommand exists: 'run'\n\n"
       "Usage: toy [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n"},
  };
  // Every usage error, at either level, must go to stderr with status 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome outcome = run(c.args);
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(outcome));
    const auto& exit = std::get<ExitRequest>(outcome);
    EXPECT_EQ(exit.text, c.text);
    EXPECT_EQ(exit.stream, Stream::kStderr);
    EXPECT_EQ(exit.status, 2);
  }
}

// A usage error inside a subcommand names it, and says whether its arguments
// name the report-form option anywhere before "--", even past the argument
// that was rejected.
TEST(Parser, UsageErrorsSayWhetherTheLineAsksForTheReportForm) {
  // report_form is true even when the rejected argument comes before --dry, or when the error is a
  // missing required option, since the scan covers every argument of the subcommand up to "--".
  // idle does not declare dry, and errors raised before a subcommand is chosen carry an empty
  // command and false.
  const struct {
    std::vector<std::string> args;
    std::string_view command;
    bool report_form;
  } cases[] = {
      {run_with({"--bogus", "--dry"}), "run", true},
      {run_with({"--dry=1"}), "run", true},
      {{"run", "--dry"}, "run", true},
      {run_with({"--bogus"}), "run", false},
      {run_with({"--bogus", "--", "--dry"}), "run", false},
      {{"idle", "--dry"}, "idle", false},
      {{"--dry", "run"}, "", false},
      {{"walk", "--dry"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseOutcome outcome = run(c.args);
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(outcome));
    const ExitRequest& exit = std::get<ExitRequest>(outcome);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.command, c.command);
    EXPECT_EQ(exit.report_form, c.report_form);
  }
}

}  // namespace
}  // namespace novat::cli
