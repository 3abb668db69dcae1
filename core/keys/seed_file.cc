#include "core/keys/seed_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/io/bounded_read.h"
#include "core/io/fd.h"
#include "core/keys/key_set_marker.h"
#include "core/text/display.h"

namespace novat {
namespace {

Error read_error(const std::string& path, Error os_error) {
  return wrap(fmt::format("read key at {}", display::path(path)), std::move(os_error));
}

}  // namespace

std::string SeedFile::length_text() const {
  if (bytes.size() < kSeedFileReadLimit) return std::to_string(bytes.size());
  if (regular_size && *regular_size >= kSeedFileReadLimit) return std::to_string(*regular_size);
  return fmt::format("more than {}", kSeedFileReadLimit - 1);
}

Result<SeedFile> read_seed_file(const std::string& path) {
  Result<io::Fd> fd = io::open_file(path, O_RDONLY | O_NOCTTY);
  if (!fd) return fail(read_error(path, std::move(fd.error())));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(read_error(path, os_error(errno)));
  SecretArray<kSeedFileReadLimit> buf;
  Result<std::size_t> got = io::read_up_to(fd->get(), buf.span());
  if (!got) return fail(read_error(path, std::move(got.error())));
  if (Status complete = check_key_set_complete(path); !complete) return fail(read_error(path, std::move(complete.error())));
  SeedFile file;
  file.bytes = SecretBytes(std::span<const std::uint8_t>(buf.data(), *got));
  if (S_ISREG(st.st_mode)) file.regular_size = static_cast<std::uint64_t>(st.st_size);
  file.mode = static_cast<unsigned>(st.st_mode & 07777);
  return file;
}

}  // namespace novat
