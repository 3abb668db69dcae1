#include "core/crypto/random.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>

#include <cerrno>
#include <expected>

#include <fmt/format.h>

#include "core/io/bounded_read.h"
#include "core/io/fd.h"

namespace novat {
namespace {

Error source_error(const char* source, int errnum) {
  return Error(fmt::format("{}: {}", source, os_error_text(errnum)));
}

// Waits once until /dev/random is readable, that is until the kernel's pool has
// been initialised, then reads `out` whole from /dev/urandom.
Status fill_from_device(std::span<std::uint8_t> out) {
  std::expected<io::Fd, int> random_fd = io::open_at(AT_FDCWD, "/dev/random", O_RDONLY);
  if (!random_fd) return fail(source_error("open /dev/random", random_fd.error()));
  pollfd pfd{random_fd->get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fail(source_error("poll /dev/random", errno));

  std::expected<io::Fd, int> fd = io::open_at(AT_FDCWD, "/dev/urandom", O_RDONLY);
  if (!fd) return fail(source_error("open /dev/urandom", fd.error()));
  Result<std::size_t> got = io::read_up_to(fd->get(), out);
  if (!got) return fail(Error(fmt::format("read /dev/urandom: {}", got.error().message())));
  if (*got < out.size()) return fail(source_error("read /dev/urandom", EIO));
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
