#include "core/contribution/outbox.h"

#include <cstdlib>
#include <initializer_list>

#include <fmt/format.h>

#include "core/display_text.h"
#include "core/io/bounded_read.h"
#include "core/io/directories.h"
#include "core/io/replace_file.h"
#include "core/json/reader.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

// The kind of every outbox failure, over the operating system's report.
Error outbox_io(const Error& os_error) {
  return Error::integrity_check(fmt::format("CEG outbox io: {}", os_error.message()));
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// `base` joined with the relative `name`: an empty base gives `name` alone, and
// no second "/" is added after a base that ends in one.
std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return fmt::format("{}{}", base, name);
  return fmt::format("{}/{}", base, name);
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

// `text` as a JSON string literal (ill-formed UTF-8 shown as U+FFFD), so that
// control characters from a file never reach the terminal raw.
std::string quoted_lossy(std::string_view text) { return quoted(utf8::lossy(text)); }

// Fails when `path` holds the contribution of another build: the file-name
// filter maps several build ids and targets to one name ("release/1.2",
// "release_1.2" and "release:1.2" all give "release_1.2"), and a later run
// must not silently drop an earlier build's record. A file that is not such a
// contribution, or one for the same build id and target, may be replaced.
Status check_outbox_slot(const std::string& path, std::string_view build_id, std::string_view target) {
  Result<std::optional<std::string>> existing = io::read_regular_file_if_small(path, kMaxOutboxFileBytes);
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
      path_text(path), quoted_lossy(*other_build), quoted_lossy(*other_target), quoted_lossy(build_id),
      quoted_lossy(target))));
}

}  // namespace

OutboxEnvironment OutboxEnvironment::from_process() {
  return {env_value("NOVAT_HOME"), env_value("HOME"), env_value("USERPROFILE")};
}

std::string outbox_root(const OutboxEnvironment& env) {
  if (env.novat_home && !env.novat_home->empty()) return *env.novat_home;
  if (env.home) return join(*env.home, "novat");
  if (env.userprofile) return join(*env.userprofile, "novat");
  return join(".", "novat");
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
  const std::string outbox = join(join(join(root, "ceg"), "outbox"), outbox_component(kContributionKind));
  return join(outbox, fmt::format("{}.json", outbox_component(fmt::format("{}-{}", build_id, target))));
}

Status write_outbox_file(const std::string& path, std::string_view contents) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) {
    if (Status made = io::create_directories(path.substr(0, slash), 0777); !made) {
      return fail(outbox_io(made.error()));
    }
  }
  if (Status written = io::replace_file(path, contents); !written) {
    return fail(outbox_io(written.error()));
  }
  return {};
}

Result<std::string> write_contribution(const ContributionInput& input, std::string_view root) {
  Result<CegSignedObject> object = sign_contribution(input);
  if (!object) return fail(std::move(object.error()));
  std::string path = contribution_path(root, input.build_id, input.target);
  if (Status free = check_outbox_slot(path, input.build_id, input.target); !free) {
    return fail(format_in("write CEG outbox", free.error()));
  }
  if (Status written = write_outbox_file(path, object->to_pretty_json()); !written) {
    return fail(format_in("write CEG outbox", written.error()));
  }
  return path;
}

}  // namespace novat
