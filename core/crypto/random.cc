#include "core/crypto/random.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace novat {
namespace {

Error source_error(const char* source, int errnum) {
  return Error(fmt::format("{}: {}", source, os_error_text(errnum)));
}

// Waits once until /dev/random is readable, that is until the kernel's pool has
// been initialised, then reads `out` whole from /dev/urandom.
Status fill_from_device(std::span<std::uint8_t> out) {
  int random_fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  if (random_fd < 0) return fail(source_error("open /dev/random", errno));
  pollfd pfd{random_fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, -1);
  } while (ready < 0 && errno == EINTR);
  int poll_errno = errno;
  ::close(random_fd);
  if (ready < 0) return fail(source_error("poll /dev/random", poll_errno));

  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(source_error("open /dev/urandom", errno));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      int err = got < 0 ? errno : EIO;
      ::close(fd);
      return fail(source_error("read /dev/urandom", err));
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return {};
}

Status fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return fill_from_device(out);
      return fail(source_error("getrandom", errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

Status fill_random(std::span<std::uint8_t> out) {
  Status status = fill(out);
  if (!status) secure_wipe(out);
  return status;
}

Result<SecretArray<kSeedBytes>> fresh_seed() {
  SecretArray<kSeedBytes> seed;
  if (Status s = fill_random(seed.span()); !s) return fail(s.error());
  return seed;
}

}  // namespace novat
