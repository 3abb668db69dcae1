#include "tool/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "core/allocation_guard.h"
#include "core/crypto/mldsa65/kernels.h"
#include "core/crypto/secret.h"
#include "core/io/standard_streams.h"
#include "core/log.h"
#include "core/keys/self_test_routine.h"
#include "tool/cli/command_line.h"
#include "tool/error_report.h"
#include "tool/kernels_notice.h"
#include "tool/keys/key_commands.h"
#include "tool/progress_line.h"
#include "tool/register/register_command.h"
#include "tool/sign/sign_command.h"
#include "tool/verify/verify_command.h"
#include "tool/verify/verify_json.h"

namespace novat {
namespace {

// The log's destination: standard output, each record written whole as it
// comes so that it keeps its place among the other lines, and never inside a
// progress line (the standard streams erase it first). Failures are ignored.
void write_log_line(std::string_view line) { (void)io::write_stdout(line); }

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes a standard stream's number. Taken in order, each open
// lands on the lowest free number, which is the closed descriptor itself. It is
// opened for reading only: a result written to a standard output that was
// closed fails ("Bad file descriptor") instead of vanishing as a success.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

Status run_self_test_command(const cli::SelfTest&) {
  if (Status status = run_self_test(); !status) return status;
  return io::write_stdout("novat-build-sign self-test: OK\n");
}

Status run_sign_command(const cli::Sign& args) {
  std::optional<ProgressLine> progress;
  if (args.tree || args.binary) progress.emplace(args.tree ? ProgressKind::kTree : ProgressKind::kOneFile);
  return run_sign(args);
}

Status run_register_command(const cli::Register& args) {
  std::vector<cli::TargetPair> targets;
  for (const std::string& value : args.target) {
    Result<cli::TargetPair> pair = cli::parse_target(value);
    if (!pair) return fail(wrap("parse --target", std::move(pair.error())));
    targets.push_back(std::move(*pair));
  }
  if (Status status = run_register(args, targets); !status) {
    return fail(wrap("register subcommand", std::move(status.error())));
  }
  return {};
}

Status run_verify_command(const cli::Verify& args) {
  std::optional<ProgressLine> progress;
  if (args.tree || args.binary) progress.emplace(args.tree ? ProgressKind::kTree : ProgressKind::kOneFile);
  return run_verify(args);
}

// Whether a command holds seeds, keys or the registry token while it runs.
enum class Secrets { kHeld, kNone };

struct Command {
  cli::BoundCommand bound;
  Secrets secrets;
  // What the command prints on standard output for a rejected command line
  // that asks for its report form; nullptr when it has none.
  std::string (*usage_report)(std::string_view usage_text) = nullptr;
};

// Every row of the command table (its name, options and converter are in
// tool/cli/command_line.cc) bound to what runs it.
const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {cli::bind(cli::sign_row(), run_sign_command), Secrets::kHeld},
      {cli::bind(cli::generate_keys_row(), run_generate_keys), Secrets::kHeld},
      {cli::bind(cli::pubkey_row(), run_pubkey), Secrets::kHeld},
      {cli::bind(cli::self_test_row(), run_self_test_command), Secrets::kHeld},
      {cli::bind(cli::register_row(), run_register_command), Secrets::kHeld},
      {cli::bind(cli::verify_row(), run_verify_command), Secrets::kNone, verify_usage_json_line},
  };
  return table;
}

std::string usage_report(std::string_view command, std::string_view usage_text) {
  const auto& table = commands();
  const auto row = std::ranges::find(table, command, [](const Command& c) { return c.bound.name; });
  if (row == table.end() || row->usage_report == nullptr) return {};
  return row->usage_report(usage_text);
}

Status dispatch(const cli::ParsedCommandLine& parsed) {
  const auto& table = commands();
  const auto command = std::ranges::find(table, parsed.command, [](const Command& c) { return c.bound.name; });
  if (command == table.end()) std::abort();  // a row of the command table without a runner
  if (command->secrets == Secrets::kHeld) {
    if (Status guarded = guard_process_secrets(); !guarded) return guarded;
  }
  return command->bound.run(parsed.args);
}

}  // namespace

int run_entry(int argc, char** argv) {
  ensure_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit a write then fails with EFBIG and the command
  // reports it and removes its temporary files, instead of being killed.
  std::signal(SIGXFSZ, SIG_IGN);

  const cli::ParsedCommandLine parsed = cli::parse_command_line(argc, argv, usage_report);
  logging::install_log_sink(parsed.top.flag("verbose"), logging::color_from_no_color(std::getenv("NO_COLOR")),
                            write_log_line);
  // Every command signs or verifies with ML-DSA-65: a kernel set asked for
  // that cannot run here is said before it starts (with --verbose, the set
  // that runs too).
  const std::string kernels =
      kernels_notice(mldsa65::kernels_request(), mldsa65::active_kernels(), parsed.top.flag("verbose"));
  if (!kernels.empty()) io::write_stderr(kernels);

  // Readers and writers of large inputs report running out of memory
  // themselves; this is the last resort for any other allocation.
  const Status status = guarded([&] { return dispatch(parsed); });
  if (status) return 0;
  const std::string report = format_error_report(status.error());
  io::write_stderr(report);
  return 1;
}

}  // namespace novat
