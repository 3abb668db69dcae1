#include "tool/register/registration_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/secret.h"
#include "core/display_text.h"
#include "core/io/whole_file.h"
#include "core/crypto/hash_text.h"
#include "core/io/standard_streams.h"
#include "core/json/writer.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"
#include "tool/register/registry_url.h"

namespace novat::registry {
namespace {

constexpr std::string_view kTokenVariable = "REGISTRY_ADMIN_TOKEN";
constexpr std::string_view kUrlVariable = "REGISTRY_URL";


// An environment variable as UTF-8 text: absent when unset, an error naming
// the lookup failure when unset or not valid UTF-8. The error never quotes
// the value.
Result<std::string> env_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return fail("environment variable not found");
  std::string text(value);
  if (!utf8::is_valid(text)) {
    secure_wipe(text.data(), text.size());
    return fail("environment variable was not valid unicode");
  }
  return text;
}

// `error` with every message of its chain made printable: a reader's message
// may quote the document it read.
Error printable_chain(const Error& error) {
  if (error.cause() == nullptr) return Error(printable(error.message()));
  return Error(printable(error.message()), printable_chain(*error.cause()));
}

Result<RegisterTarget> load_target(const cli::Register& args, const cli::TargetPair& pair) {
  const std::string shown = printable(path_text(pair.path));
  const std::string name = printable(pair.name);
  Result<std::string> raw = read_file_bytes(pair.path);
  if (!raw) return fail(wrap(fmt::format("read per-target manifest {}", shown), std::move(raw.error())));
  Result<BuildManifest> manifest = read_build_manifest(*raw);
  if (!manifest) {
    return fail(wrap(fmt::format("parse BuildManifest at {}", shown), printable_chain(manifest.error())));
  }
  if (manifest->binary_version != args.binary_version) {
    return fail(fmt::format(
        "target {} ({}): manifest binary_version is {}, but --binary-version is {}; refuse to register parent "
        "rows that don't match their targets",
        name, shown, printable(manifest->binary_version), printable(args.binary_version)));
  }
  if (manifest->target != pair.name) {
    const std::string found = printable(manifest->target);
    return fail(fmt::format(
        "target {} ({}): manifest target field is {}, but --target name is {}; pass --target {}:{} or fix the "
        "manifest",
        name, shown, found, name, found, shown));
  }
  return RegisterTarget{
      .name = pair.name, .path = pair.path, .manifest = std::move(*manifest), .raw = std::move(*raw)};
}

// Appends `c` (a code point below U+00A0) escaped for quoted_list().
void append_control_escape(std::string& out, std::uint32_t c) {
  switch (c) {
    case 0x00: out += "\\0"; break;
    case 0x09: out += "\\t"; break;
    case 0x0A: out += "\\n"; break;
    case 0x0D: out += "\\r"; break;
    default: out += fmt::format("\\u{{{:x}}}", c); break;
  }
}

}  // namespace

RegistryToken::~RegistryToken() { wipe(); }

RegistryToken::RegistryToken(RegistryToken&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }

RegistryToken& RegistryToken::operator=(RegistryToken&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

void RegistryToken::wipe() {
  // The whole capacity: short texts live inside the object itself.
  secure_wipe(value_.data(), value_.capacity());
  value_.clear();
}

std::map<std::string, std::string> binaries_map(const std::vector<RegisterTarget>& targets) {
  std::map<std::string, std::string> binaries;
  for (const RegisterTarget& t : targets) binaries.insert_or_assign(t.name, t.manifest.binary_hash);
  return binaries;
}

Result<std::string> derive_build_hash(const std::map<std::string, std::string>& binaries) {
  NameHashListDigest hash;
  for (const auto& [name, binary_hash] : binaries) {
    // One line per entry: a line break inside a name or hash could forge
    // further entries.
    if (name.find_first_of("\r\n") != std::string::npos) {
      return fail(fmt::format("cannot derive the build hash: target name {} holds a line feed or carriage return",
                              printable(name)));
    }
    if (binary_hash.find_first_of("\r\n") != std::string::npos) {
      return fail(fmt::format(
          "cannot derive the build hash: binary_hash of target {} holds a line feed or carriage return",
          printable(name)));
    }
    hash.add(name, binary_hash);
  }
  return hash.finish();
}

Result<FileManifestInfo> file_manifest_info(std::string_view name, const std::optional<json::Value>& extras) {
  if (!extras || !extras->is_object() || !extras->as_object().contains("file_tree_hash")) return FileManifestInfo{};
  const json::Object& object = extras->as_object();
  const json::Value* files = object.find("files");
  if (files == nullptr) return fail(fmt::format("FileTreeExtras on {} missing `files` key", printable(name)));
  const json::Value* count = object.find("file_count");
  if (count == nullptr || count->kind() != json::Kind::kUnsigned) {
    return fail(fmt::format("FileTreeExtras on {} missing `file_count` key", printable(name)));
  }
  const std::uint64_t file_count = count->as_unsigned();
  const std::uint64_t files_length = files->is_object() ? files->as_object().size() : 0;
  if (file_count != files_length) {
    return fail(fmt::format("FileTreeExtras inconsistency on {}: extras.file_count ({}) != extras.files length ({})",
                            printable(name), file_count, files_length));
  }
  FileManifestInfo info;
  info.file_manifest_json = json::Value(json::Object{{"files", *files}});
  info.file_manifest_hash = sha256_text_of(json::sorted_compact_json(*info.file_manifest_json));
  info.file_manifest_count = file_count;
  return info;
}

std::string content_shape(const std::vector<FileManifestInfo>& file_manifests) {
  const auto files = static_cast<std::size_t>(
      std::count_if(file_manifests.begin(), file_manifests.end(), [](const auto& f) { return f.is_file_tree(); }));
  const std::size_t binaries = file_manifests.size() - files;
  if (files > 0 && binaries == 0) return "file";
  if (files == 0 && binaries > 0) return "binary";
  return fmt::format("mixed ({} file, {} binary)", files, binaries);
}

Result<RegistrationPlan> plan_registration(const cli::Register& args, const std::vector<cli::TargetPair>& targets) {
  RegistrationPlan plan;

  Result<std::string> token = env_text(kTokenVariable);
  if (token) {
    plan.token.emplace(std::move(*token));
    // A short text is copied rather than moved; clear what stays behind.
    secure_wipe(token->data(), token->capacity());
  } else if (!args.dry_run) {
    return fail(wrap("REGISTRY_ADMIN_TOKEN is required for HTTP registry writes", std::move(token.error())));
  }

  if (args.registry_url) {
    plan.base_url = *args.registry_url;
  } else if (Result<std::string> url = env_text(kUrlVariable); url) {
    plan.base_url = std::move(*url);
  } else {
    return fail("registry HTTP URL required: pass --registry-url or set REGISTRY_URL");
  }

  for (const cli::TargetPair& pair : targets) {
    Result<RegisterTarget> target = load_target(args, pair);
    if (!target) return fail(std::move(target.error()));
    plan.targets.push_back(std::move(*target));
  }

  plan.binaries = binaries_map(plan.targets);
  if (args.build_hash) {
    plan.build_hash = *args.build_hash;
  } else {
    Result<std::string> derived = derive_build_hash(plan.binaries);
    if (!derived) return fail(std::move(derived.error()));
    plan.build_hash = std::move(*derived);
  }

  for (const RegisterTarget& target : plan.targets) {
    Result<FileManifestInfo> info = file_manifest_info(target.name, target.manifest.extras);
    if (!info) return fail(std::move(info.error()));
    plan.file_manifests.push_back(std::move(*info));
  }

  plan.content_shape = content_shape(plan.file_manifests);
  plan.total_posts = 2 * static_cast<std::uint64_t>(plan.targets.size()) + 1;
  return plan;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    const std::string& item = items[i];
    for (std::size_t pos = 0; pos < item.size(); ++pos) {
      const auto b = static_cast<std::uint8_t>(item[pos]);
      if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b < 0x20 || b == 0x7F) {
        append_control_escape(out, b);
      } else if (b == 0xC2 && pos + 1 < item.size() && static_cast<std::uint8_t>(item[pos + 1]) < 0xA0) {
        // U+0080..U+009F, the C1 control characters.
        append_control_escape(out, static_cast<std::uint8_t>(item[pos + 1]));
        ++pos;
      } else {
        out += static_cast<char>(b);
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::string format_preview(const cli::Register& args, const RegistrationPlan& plan) {
  const std::size_t n = plan.targets.size();
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("[dry-run] register payload preview:");
  line(fmt::format("  content shape    = {}", plan.content_shape));
  line(fmt::format("  total POSTs      = {} ({} builds + 1 binary-manifest + {} function-manifest)", plan.total_posts,
                   n, n));
  line(fmt::format("  project          = {}", printable(args.project)));
  line(fmt::format("  binary_version   = {}", printable(args.binary_version)));
  line(fmt::format("  build_id         = {}", printable(args.build_id)));
  line(fmt::format("  build_hash       = {}", printable(plan.build_hash)));
  line(fmt::format("  modules          = {}", quoted_list(args.modules)));
  line("  per-target builds rows:");
  for (std::size_t i = 0; i < n; ++i) {
    const FileManifestInfo& info = plan.file_manifests[i];
    line(fmt::format("    target = {}", printable(plan.targets[i].name)));
    line(fmt::format("      file_manifest_count = {}", info.file_manifest_count));
    if (info.is_file_tree()) {
      line(fmt::format("      file_manifest_hash  = {}", info.file_manifest_hash.value_or("")));
      line(fmt::format("      file_manifest_json  = (present, {} entries)", info.file_manifest_count));
    }
  }
  line("  binaries:");
  for (const auto& [name, binary_hash] : plan.binaries) {
    line(fmt::format("    {} -> {}", printable(name), printable(binary_hash)));
  }
  line(fmt::format("  registry_url     = {}", display_url(plan.base_url)));
  line("[dry-run] no network calls made");
  return out;
}

void print_preview(const cli::Register& args, const RegistrationPlan& plan) {
  io::write_stderr(format_preview(args, plan));
}

}  // namespace novat::registry
