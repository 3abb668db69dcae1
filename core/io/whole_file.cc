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
  return io::read_whole_bounded(fd->get());
}

}  // namespace novat
