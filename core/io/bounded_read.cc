#include "core/io/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/io/fd.h"

namespace novat::io {

Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::read(fd, into.data() + done, into.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<std::optional<std::string>> read_regular_file_if_small(const std::string& path, std::size_t limit) {
  std::expected<Fd, int> opened = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // ELOOP: a symbolic link, which is not followed; ENXIO: a socket or a FIFO
  // without a writer.
  if (!opened && (opened.error() == ENOENT || opened.error() == ELOOP || opened.error() == ENXIO)) return std::nullopt;
  if (!opened) return fail(os_error(opened.error()));
  const Fd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;

  // One byte more than fstat() said tells a file that grew since.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  Result<std::size_t> got =
      read_up_to(fd.get(), std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!got) return fail(std::move(got.error()));
  if (*got > static_cast<std::size_t>(st.st_size)) return std::nullopt;
  out.resize(*got);
  return out;
}

}  // namespace novat::io
