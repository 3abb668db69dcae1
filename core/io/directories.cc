#include "core/io/directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace novat::io {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` without its last component and the slashes before it; empty when
// nothing is left.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return {};
  std::size_t parent_end = slash;
  while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
  return parent_end == 0 ? std::string("/") : path.substr(0, parent_end);
}

}  // namespace

Status create_directories(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  mode &= ~0022u;  // no directory this program makes is writable by group or others
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const std::string parent = parent_of(path);
    if (!parent.empty() && parent != path) {
      if (Status s = create_directories(parent, mode); !s) return s;
      if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
      err = errno;
    }
  }
  if (is_directory(path)) return {};
  return fail(os_error(err));
}

}  // namespace novat::io
