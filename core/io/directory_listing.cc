#include "core/io/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace novat::io {

Result<DirectoryNames> directory_names(int dir, const std::function<bool(std::string_view)>& keep,
                                       std::size_t most) {
  // closedir() closes the descriptor it was given: the listing gets a
  // duplicate, and `dir` stays open for the caller.
  const int listing_fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return fail(os_error(errno));
  DIR* opened = ::fdopendir(listing_fd);
  if (opened == nullptr) {
    const int error = errno;
    ::close(listing_fd);
    return fail(os_error(error));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, ::closedir);
  ::rewinddir(listing.get());

  DirectoryNames out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(os_error(errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !keep(name)) continue;
    if (out.names.size() == most) {
      out.more = true;
      break;
    }
    out.names.emplace_back(name);
  }
  std::sort(out.names.begin(), out.names.end());
  return out;
}

}  // namespace novat::io
