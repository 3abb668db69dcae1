#include "core/io/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/io/fd.h"

namespace novat::io {
namespace {

// "1 GiB (1073741824 bytes)"; the unit part only for whole units.
std::string size_text(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, std::string_view> kUnits[] = {{1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  for (const auto& [unit, name] : kUnits) {
    if (bytes >= unit && bytes % unit == 0) return fmt::format("{} {} ({} bytes)", bytes / unit, name, bytes);
  }
  return fmt::format("{} bytes", bytes);
}

Error too_large(std::uint64_t limit) {
  return Error(fmt::format("file is larger than {}, the most read from one input file", size_text(limit)));
}

}  // namespace

Result<std::size_t> read_some(int fd, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error(errno));
  }
}

Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    Result<std::size_t> got = read_some(fd, into.subspan(done));
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Result<std::string> read_whole_bounded(int fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  std::string out;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(too_large(limit));
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);  // and the byte that finds the end
  }
  // Read in chunks, so that a pipe that never ends costs `limit` at most, and
  // a regular file that grows while read is still stopped at the bound.
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t at = out.size();
    const std::uint64_t room = limit + 1 - at;  // one byte past the bound tells "too large"
    // A regular file was reserved whole: read into all of it at once.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(kChunk, out.capacity() - at), room));
    // The read fills the new bytes itself: zeroing them first would touch
    // every page of a large input once more.
    Result<std::size_t> got = 0;
    out.resize_and_overwrite(at + want, [&](char* data, std::size_t) {
      got = read_up_to(fd, std::span(reinterpret_cast<std::uint8_t*>(data + at), want));
      return at + (got ? *got : 0);
    });
    if (!got) return fail(std::move(got.error()));
    if (out.size() > limit) return fail(too_large(limit));
    if (*got < want) return out;
  }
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
