#include "core/contribution/outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include <fmt/format.h>

#include "core/io/bounded_read.h"
#include "core/io/fd.h"
#include "core/io/paths.h"
#include "core/io/replace_file.h"
#include "core/json/quoted.h"
#include "core/json/reader.h"
#include "core/text/display.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

// The kind of every outbox failure, over the operating system's report.
Error outbox_io(const Error& os_error) { return Error::integrity_check("CEG outbox io", os_error); }

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// An outbox file larger than this is not a contribution of this program; the
// longest one it writes holds a few texts from its command line and two
// signatures.
constexpr std::size_t kMaxOutboxFileBytes = 16 * 1024 * 1024;

// The string at `path` (member names, outermost first) inside `value`.
const std::string* string_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (std::string_view name : path) {
    if (!at->is_object()) return nullptr;
    at = at->find(name);
    if (at == nullptr) return nullptr;
  }
  return at->is_string() ? &at->as_string() : nullptr;
}

// Directories the outbox creates: never writable by group or others,
// whatever the umask.
constexpr unsigned kOutboxDirMode = 0755;

// What a link on the outbox path may be owned by: this process's user, or root.
bool trusted_owner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

Error foreign_link(const std::string& link, uid_t owner) {
  return Error::integrity_check(fmt::format(
      "CEG outbox io: {} is a symbolic link owned by user {}, not by this user ({}) or root; refusing to follow it",
      display::path(link), owner, ::geteuid()));
}

// Opens the directory `dir`, one component at a time from the root or the
// working directory, creating missing levels. A symbolic link on the way is
// followed only when this user or root owns it: another user who may write a
// directory on the path (or owns it) could otherwise choose where the
// contribution goes.
Result<io::Fd> open_outbox_directory(const std::string& dir) {
  io::Fd at;
  if (dir.starts_with('/')) {
    std::expected<io::Fd, int> root = io::open_at(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
    if (!root) return fail(outbox_io(os_error(root.error())));
    at = std::move(*root);
  }
  std::string walked = dir.starts_with('/') ? "/" : "";
  std::size_t pos = 0;
  while (pos < dir.size()) {
    std::size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    const std::string name = dir.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    walked = walked.empty() || walked.ends_with('/') ? walked + name : walked + "/" + name;
    const int base = at.valid() ? at.get() : AT_FDCWD;
    struct stat before {};
    if (::fstatat(base, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(outbox_io(os_error(errno)));
      if (::mkdirat(base, name.c_str(), kOutboxDirMode) != 0 && errno != EEXIST) return fail(outbox_io(os_error(errno)));
      if (::fstatat(base, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return fail(outbox_io(os_error(errno)));
    }
    const bool link = S_ISLNK(before.st_mode);
    if (link && !trusted_owner(before.st_uid)) return fail(foreign_link(walked, before.st_uid));
    std::expected<io::Fd, int> next =
        io::open_at(base, name.c_str(), O_RDONLY | O_DIRECTORY | (link ? 0 : O_NOFOLLOW));
    if (!next) {
      // ELOOP: a link put there since it was looked at.
      return fail(outbox_io(os_error(next.error())));
    }
    if (link) {
      // The link looked at must still be the one followed.
      struct stat after {};
      if (::fstatat(base, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || after.st_ino != before.st_ino ||
          after.st_dev != before.st_dev || !trusted_owner(after.st_uid)) {
        return fail(foreign_link(walked, after.st_uid));
      }
    }
    at = std::move(*next);
  }
  if (!at.valid()) {
    std::expected<io::Fd, int> here = io::open_at(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
    if (!here) return fail(outbox_io(os_error(here.error())));
    at = std::move(*here);
  }
  return at;
}

// The name through which files in the directory open as `fd` are reached,
// whatever happens to the path that led there since.
std::string pinned(const io::Fd& fd, std::string_view name) {
  return fmt::format("/proc/self/fd/{}/{}", fd.get(), name);
}

// Fails when `path` holds the contribution of another build: the file-name
// filter maps several build ids and targets to one name ("release/1.2",
// "release_1.2" and "release:1.2" all give "release_1.2"), and a later run
// must not silently drop an earlier build's record. A file that is not such a
// contribution, or one for the same build id and target, may be replaced.
Status check_outbox_slot(const std::string& pinned_path, const std::string& path, std::string_view build_id,
                         std::string_view target) {
  Result<std::optional<std::string>> existing = io::read_regular_file_if_small(pinned_path, kMaxOutboxFileBytes);
  if (!existing) return fail(outbox_io(existing.error()));
  if (!*existing) return {};
  Result<json::Value> object = json::parse(**existing);
  if (!object) return {};
  const std::string* kind = string_at(*object, {"kind"});
  const std::string* other_build = string_at(*object, {"body", "signed_envelope", "build", "build_id"});
  const std::string* other_target = string_at(*object, {"body", "signed_envelope", "build", "target"});
  if (kind == nullptr || *kind != kContributionKind || other_build == nullptr || other_target == nullptr) return {};
  if (*other_build == build_id && *other_target == target) return {};
  return fail(Error::integrity_check(fmt::format(
      "{} already holds the contribution of build_id {} for target {}; refusing to replace it with the "
      "contribution of build_id {} for target {}",
      display::path(path), json::quoted(*other_build), json::quoted(*other_target), json::quoted(build_id),
      json::quoted(target))));
}

}  // namespace

OutboxEnvironment OutboxEnvironment::from_process() {
  return {env_value("NOVAT_HOME"), env_value("HOME"), env_value("USERPROFILE")};
}

std::string outbox_root(const OutboxEnvironment& env) {
  if (env.novat_home && !env.novat_home->empty()) return *env.novat_home;
  if (env.home) return io::join_path(*env.home, "novat");
  if (env.userprofile) return io::join_path(*env.userprofile, "novat");
  return io::join_path(".", "novat");
}

std::string outbox_component(std::string_view text) {
  // Ill-formed pieces become one U+FFFD each first, so that below every
  // non-ASCII character is a well-formed sequence.
  const std::string well_formed = utf8::lossy(text);
  std::string out;
  out.reserve(well_formed.size());
  for (std::size_t i = 0; i < well_formed.size();) {
    const auto c = static_cast<unsigned char>(well_formed[i]);
    out += keeps(c) ? static_cast<char>(c) : '_';
    i += utf8::sequence_length(well_formed, i);
  }
  return out;
}

std::string contribution_path(std::string_view root, std::string_view build_id, std::string_view target) {
  const std::string outbox = io::join_path(io::join_path(io::join_path(root, "ceg"), "outbox"), outbox_component(kContributionKind));
  return io::join_path(outbox, fmt::format("{}.json", outbox_component(fmt::format("{}-{}", build_id, target))));
}

Status write_outbox_file(const std::string& path, std::string_view contents) {
  Result<io::Fd> opened = open_outbox_directory(io::directory_of(path));
  if (!opened) return fail(std::move(opened.error()));
  if (Status written = io::replace_file(pinned(*opened, io::split_path(path).name), contents); !written) {
    return fail(outbox_io(written.error()));
  }
  return {};
}

Result<OpenOutbox> OpenOutbox::open(std::string_view root) {
  const std::string path = contribution_path(root, "", "");
  Result<io::Fd> fd = open_outbox_directory(std::string(io::split_path(path).dir));
  if (!fd) return fail(format_in("write CEG outbox", fd.error()));
  if (::flock(fd->get(), LOCK_EX) != 0) return fail(format_in("write CEG outbox", outbox_io(os_error(errno))));
  return OpenOutbox(std::string(root), std::move(*fd));
}

Status OpenOutbox::check_slot(std::string_view build_id, std::string_view target) const {
  if (Status name = check_contribution_name(build_id, target); !name) return name;
  const std::string path = contribution_path(root_, build_id, target);
  const std::string_view name = io::split_path(path).name;
  if (Status free = check_outbox_slot(pinned(dir_, name), path, build_id, target); !free) {
    return fail(format_in("write CEG outbox", free.error()));
  }
  return {};
}

Result<std::string> OpenOutbox::put(const CegSignedObject& object, std::string_view build_id,
                                    std::string_view target) {
  if (Status free = check_slot(build_id, target); !free) return fail(std::move(free.error()));
  std::string path = contribution_path(root_, build_id, target);
  const std::string_view name = io::split_path(path).name;
  if (Status written = io::replace_file(pinned(dir_, name), object.to_pretty_json()); !written) {
    return fail(format_in("write CEG outbox", outbox_io(written.error())));
  }
  return path;
}

Status check_contribution_name(std::string_view build_id, std::string_view target) {
  const std::string path = contribution_path("", build_id, target);
  const std::string_view name = io::split_path(path).name;
  if (name.size() <= kMaxOutboxNameBytes) return {};
  return fail(format_in("write CEG outbox",
                        Error::integrity_check(fmt::format(
                            "CEG outbox io: the file name for build_id {} and target {} would be {} bytes long, "
                            "more than the {} a file name may have",
                            json::quoted(build_id), json::quoted(target), name.size(), kMaxOutboxNameBytes))));
}

Result<std::string> write_contribution(const ContributionInput& input, std::string_view root) {
  if (Status name = check_contribution_name(input.build_id, input.target); !name) return fail(std::move(name.error()));
  Result<CegSignedObject> object = sign_contribution(input);
  if (!object) return fail(std::move(object.error()));
  Result<OpenOutbox> outbox = OpenOutbox::open(root);
  if (!outbox) return fail(std::move(outbox.error()));
  return outbox->put(*object, input.build_id, input.target);
}

}  // namespace novat
