#include "tool/register/registration_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/secret.h"
#include "core/text/display.h"
#include "core/io/whole_file.h"
#include "core/crypto/hash_text.h"
#include "core/io/standard_streams.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "tool/register/registry_url.h"

namespace novat::registry {
namespace {

constexpr std::string_view kTokenVariable = "REGISTRY_ADMIN_TOKEN";
constexpr std::string_view kUrlVariable = "REGISTRY_URL";


// An environment variable as UTF-8 text: an error naming the lookup failure
// when unset or not valid UTF-8. The error never quotes the value.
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

Result<RegisterTarget> load_target(const cli::Register& args, const cli::TargetPair& pair) {
  const std::string shown = display::path(pair.path);
  const std::string name = display::value(pair.name);
  Result<std::string> raw = read_file_bytes(pair.path);
  if (!raw) return fail(wrap(fmt::format("read per-target manifest {}", shown), std::move(raw.error())));
  Result<BuildManifest> manifest = read_build_manifest(*raw);
  if (!manifest) {
    return fail(wrap(fmt::format("parse BuildManifest at {}", shown), std::move(manifest.error())));
  }
  if (manifest->binary_version != args.binary_version) {
    return fail(fmt::format(
        "target {} ({}): manifest binary_version is {}, but --binary-version is {}; refuse to register parent "
        "rows that don't match their targets",
        name, shown, display::value(manifest->binary_version), display::value(args.binary_version)));
  }
  if (manifest->target != pair.name) {
    const std::string found = display::value(manifest->target);
    return fail(fmt::format(
        "target {} ({}): manifest target field is {}, but --target name is {}; pass --target {}:{} or fix the "
        "manifest",
        name, shown, found, name, found, shown));
  }
  return RegisterTarget{
      .name = pair.name, .path = pair.path, .manifest = std::move(*manifest), .raw = std::move(*raw)};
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
                              display::value(name)));
    }
    if (binary_hash.find_first_of("\r\n") != std::string::npos) {
      return fail(fmt::format(
          "cannot derive the build hash: binary_hash of target {} holds a line feed or carriage return",
          display::value(name)));
    }
    hash.add(name, binary_hash);
  }
  return hash.finish();
}

Result<FileManifestInfo> file_manifest_info(std::string_view name, const std::optional<json::Value>& extras) {
  if (!extras || !extras->is_object() || !extras->as_object().contains("file_tree_hash")) return FileManifestInfo{};
  const json::Object& object = extras->as_object();
  const json::Value* files = object.find("files");
  if (files == nullptr) return fail(fmt::format("FileTreeExtras on {} missing `files` key", display::value(name)));
  const json::Value* count = object.find("file_count");
  if (count == nullptr || count->kind() != json::Kind::kUnsigned) {
    return fail(fmt::format("FileTreeExtras on {} missing `file_count` key", display::value(name)));
  }
  const std::uint64_t file_count = count->as_unsigned();
  const std::uint64_t files_length = files->is_object() ? files->as_object().size() : 0;
  if (file_count != files_length) {
    return fail(fmt::format("FileTreeExtras inconsistency on {}: extras.file_count ({}) != extras.files length ({})",
                            display::value(name), file_count, files_length));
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
  // An empty token, or one of white space alone, is a secret that was never
  // filled in: it counts as unset, not as a credential to send.
  if (token && token->find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
    token = fail(token->empty() ? "environment variable is empty" : "environment variable holds only white space");
  }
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
  line(fmt::format("  project          = {}", display::value(args.project)));
  line(fmt::format("  binary_version   = {}", display::value(args.binary_version)));
  line(fmt::format("  build_id         = {}", display::value(args.build_id)));
  line(fmt::format("  build_hash       = {}", display::value(plan.build_hash)));
  line(fmt::format("  modules          = {}", display::list(args.modules)));
  line("  per-target builds rows:");
  for (std::size_t i = 0; i < n; ++i) {
    const FileManifestInfo& info = plan.file_manifests[i];
    line(fmt::format("    target = {}", display::value(plan.targets[i].name)));
    line(fmt::format("      file_manifest_count = {}", info.file_manifest_count));
    if (info.is_file_tree()) {
      line(fmt::format("      file_manifest_hash  = {}", info.file_manifest_hash.value_or("")));
      line(fmt::format("      file_manifest_json  = (present, {} entries)", info.file_manifest_count));
    }
  }
  line("  binaries:");
  for (const auto& [name, binary_hash] : plan.binaries) {
    line(fmt::format("    {} -> {}", display::value(name), display::value(binary_hash)));
  }
  line(fmt::format("  registry_url     = {}", display_url(plan.base_url)));
  line("[dry-run] no network calls made");
  return out;
}

void print_preview(const cli::Register& args, const RegistrationPlan& plan) {
  io::write_stderr(format_preview(args, plan));
}

}  // namespace novat::registry
