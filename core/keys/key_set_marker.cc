/*
 * Finds the incomplete-key-set marker beside a key file and refuses a seed whose directory still
 * holds it. The directory appears twice in the message: once as the place, once in the command to
 * rerun.
 */
#include "core/keys/key_set_marker.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/io/paths.h"
#include "core/text/display.h"

namespace novat {

std::string key_set_marker_beside(const std::string& key_path) {
  return io::join_path(io::directory_of(key_path), kIncompleteKeySetMarker);
}

Status check_key_set_complete(const std::string& seed_path) {
  struct stat st {};
  // lstat does not follow links, so an entry of that name counts even as a dangling symlink; only
  // a failing lstat lets the check pass.
  if (::lstat(key_set_marker_beside(seed_path).c_str(), &st) != 0) return {};
  const std::string dir = display::path(io::directory_of(seed_path));
  return fail(fmt::format(
      "the key set in {} is incomplete: generate-keys was stopped while replacing it, so its files may belong "
      "to two different key pairs; run `novat-build-sign generate-keys --output-dir {}` again and have the new "
      "public key approved",
      dir, dir));
}

}  // namespace novat
