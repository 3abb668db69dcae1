#include "core/io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <utility>

#include "core/io/bounded_read.h"
#include "core/io/fd.h"

namespace novat {

Result<std::string> read_file_bytes(const std::string& path) {
  Result<io::Fd> fd = io::open_file(path, O_RDONLY);
  if (!fd) return fail(std::move(fd.error()));
  std::string out;
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    Result<std::size_t> got = io::read_up_to(fd->get(), std::span(reinterpret_cast<std::uint8_t*>(chunk), sizeof chunk));
    if (!got) return fail(std::move(got.error()));
    out.append(chunk, *got);
    if (*got < sizeof chunk) break;
  }
  return out;
}

}  // namespace novat
