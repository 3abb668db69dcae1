#include "core/keys/seed_file.h"

#include <fcntl.h>

#include <fmt/format.h>

#include "core/io/bounded_read.h"
#include "core/io/fd.h"
#include "core/text/path_text.h"

namespace novat {
namespace {

Error read_error(const std::string& path, Error os_error) {
  return wrap(fmt::format("read key at {}", path_text(path)), std::move(os_error));
}

}  // namespace

Result<SecretBytes> read_seed_file(const std::string& path) {
  Result<io::Fd> fd = io::open_file(path, O_RDONLY | O_NOCTTY);
  if (!fd) return fail(read_error(path, std::move(fd.error())));
  SecretArray<kSeedFileReadLimit> buf;
  Result<std::size_t> got = io::read_up_to(fd->get(), buf.span());
  if (!got) return fail(read_error(path, std::move(got.error())));
  return SecretBytes(std::span<const std::uint8_t>(buf.data(), *got));
}

}  // namespace novat
