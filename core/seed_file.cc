#include "core/seed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/path_text.h"

namespace novat {
namespace {

Error read_error(const std::string& path, int errnum) {
  return wrap(fmt::format("read key at {}", path_text(path)), os_error(errnum));
}

// Grows `buf` to hold at least `min_capacity` bytes without leaving an unwiped
// copy of its content behind in freed memory.
void grow_wiping(std::vector<std::uint8_t>& buf, std::size_t min_capacity) {
  std::vector<std::uint8_t> bigger;
  bigger.reserve(min_capacity);
  bigger.assign(buf.begin(), buf.end());
  secure_wipe(buf.data(), buf.capacity());
  buf.swap(bigger);
}

}  // namespace

Result<SecretBytes> read_seed_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(read_error(path, errno));

  struct stat st {};
  std::size_t hint = 64;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) hint = static_cast<std::size_t>(st.st_size) + 1;

  std::vector<std::uint8_t> buf;
  buf.reserve(hint);
  std::uint8_t chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      secure_wipe(chunk, sizeof chunk);
      secure_wipe(buf.data(), buf.capacity());
      return fail(read_error(path, err));
    }
    if (got == 0) break;
    std::size_t n = static_cast<std::size_t>(got);
    if (buf.size() + n > buf.capacity()) grow_wiping(buf, 2 * (buf.size() + n));
    buf.insert(buf.end(), chunk, chunk + n);
  }
  ::close(fd);
  secure_wipe(chunk, sizeof chunk);
  return SecretBytes(std::move(buf));
}

}  // namespace novat
