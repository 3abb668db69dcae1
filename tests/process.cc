/*
 * Starts a program as a child process with a rebuilt environment, piped standard streams and
 * optional limits, then collects its output, exit status and peak memory. run_tool finds the
 * binary under test through the environment, with an emulator in front when one is set, and passes
 * the command to run_program. run_program forks and sets up the child. It then writes all of stdin
 * and polls stdout and stderr until both close, and only after that reaps the child.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace novat::testing {

std::string binary_path() {
  const char* bin = std::getenv("NOVAT_BIN");
  // An empty value counts as unset, so a blank variable fails loudly instead of running an empty
  // path.
  if (bin == nullptr || *bin == '\0') throw std::runtime_error("NOVAT_BIN is not set");
  return bin;
}

std::vector<std::string> tool_command() {
  const char* emulator = std::getenv("NOVAT_BIN_EMULATOR");
  if (emulator == nullptr || *emulator == '\0') return {binary_path()};
  return {emulator, binary_path()};
}

// One word means the binary runs directly; two means an emulator runs it.
bool tool_emulated() { return tool_command().size() > 1; }

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> command = tool_command();
  // The first word becomes the program and the rest lead the arguments: {"qemu","tool"} with
  // {"sign"} execs qemu with argv {"qemu","tool","sign"}.
  const std::string program = command.front();
  command.erase(command.begin());
  command.insert(command.end(), args.begin(), args.end());
  return run_program(program, command, options);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // The child inherits nothing but the sanitizer options. options.env then overrides entries, or
  // deletes them on nullopt, even PATH.
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent-home"}, {"LANG", "C"}};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  for (const auto& [k, v] : options.env) {
    if (v) env[k] = *v; else env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

  // These copies own the bytes that argv and envp point into, so they must outlive the execve call
  // below.
  std::string bin = program;
  std::vector<char*> argv;
  argv.push_back(bin.data());
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the executed program; the dup2 copies on 0,
  // 1 and 2 do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  if (options.close_stdout_early) {
    // Nobody will ever read the child's stdout: the only read end left is the
    // child's own close-on-exec copy, gone by the time the tool writes.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // This runs after dup2, so closing 0, 1 or 2 leaves the program without that stream.
    for (int fd : options.close_fds) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.umask) ::umask(static_cast<mode_t>(*options.umask));
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    // An ignored SIGPIPE would survive exec, so it is reset; a write to a closed stdout then kills
    // the child.
    signal(SIGPIPE, SIG_DFL);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Write stdin, then read both outputs until they close.
  if (options.stdin_data) {
    const std::string& data = *options.stdin_data;
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(in_pipe[1], data.data() + off, data.size() - off);
      // A failed write stops feeding early, and closing the pipe below still gives the child end
      // of file.
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  close(in_pipe[1]);

  RunResult result;
  if (out_pipe[0] >= 0) set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);
  // Each read end counts once and is decremented when it reaches end of file or a hard read error.
  int open_fds = (out_pipe[0] >= 0 ? 1 : 0) + 1;
  char buf[65536];
  while (open_fds > 0) {
    pollfd fds[2];
    int n = 0;
    if (out_pipe[0] >= 0) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_pipe[0] >= 0) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fds[i].fd);
        if (fds[i].fd == out_pipe[0]) out_pipe[0] = -1; else err_pipe[0] = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  rusage usage{};
  // The wait retries on EINTR. The usage filled in gives ru_maxrss, which Linux reports in KiB.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_rss_kib = usage.ru_maxrss;
  // If the child neither exited nor was signalled, exit_code stays -1 and signal stays 0.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace novat::testing
