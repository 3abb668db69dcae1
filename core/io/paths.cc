#include "core/io/paths.h"

namespace novat::io {

std::string join_path(std::string_view base, std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

PathParts split_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {.dir = {}, .name = path};
  return {.dir = path.substr(0, slash == 0 ? 1 : slash), .name = path.substr(slash + 1)};
}

std::string directory_of(std::string_view path) {
  const std::string_view dir = split_path(path).dir;
  return dir.empty() ? std::string(".") : std::string(dir);
}

}  // namespace novat::io
