// Runs one command and records its peak resident memory, for bench/run.
//
//   peak_rss OUT COMMAND [ARG...]
//
// writes "<peak RSS in bytes> <exit status>" to the file OUT once COMMAND
// has ended. The kernel counts a process's peak across exec, so a command
// started straight from a large process (the Python that drives the
// benchmarks) would report at least that process's size; started from this
// small one it reports its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss OUT COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return 2;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 2;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(out, "%ld %d\n", usage.ru_maxrss * 1024L, code);
  return std::fclose(out) == 0 ? 0 : 2;
}
