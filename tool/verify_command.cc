/*
 * Runs the verify command: loads the public keys, checks the manifest and/or contribution named on
 * the command line, and writes one success line per checked object to standard output. The lines
 * are written only after every check has held. The manifest is checked first. Its bytes and parsed
 * fields are kept in a CheckedManifest and passed to the contribution check, which then compares
 * the contribution with that manifest. Each failure returns at once. Read and parse faults are
 * wrapped with the file's path, and contribution faults get a "contribution: " prefix.
 */
#include "tool/verify_command.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/file_bytes.h"
#include "core/path_text.h"
#include "tool/file_tree_extras.h"
#include "tool/sign_command.h"
#include "tool/verify_contribution.h"
#include "tool/verify_display.h"
#include "tool/verify_keys.h"
#include "tool/verify_manifest.h"
#include "tool/verify_tree.h"

namespace novat {
namespace {

// --pubkey-json wins when both forms are given. The two key files count only when both are
// present.
Result<PublicKeys> load_keys(const cli::Verify& args) {
  if (args.pubkey_json) return read_pubkey_document(*args.pubkey_json);
  if (args.ed25519_pub && args.mldsa_pub) return read_public_key_files(*args.ed25519_pub, *args.mldsa_pub);
  return fail("verify needs public keys: --pubkey-json, or --ed25519-pub with --mldsa-pub");
}

// The whole file at `path`; `what` names it in the failure "read {what} at {path}".
Result<std::string> read_input(std::string_view what, const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  if (!text) return fail(wrap(fmt::format("read {} at {}", what, path_text(path)), std::move(text.error())));
  return text;
}

// Example: "verified manifest m.json (build "b-42", target "x"): manifest_hash, key id; key_id
// "ci"; fingerprint F".
std::string success_line(std::string_view what, const std::string& path, std::string_view build_id,
                         std::string_view target, const std::vector<std::string>& checks, std::string_view key_id,
                         std::string_view fingerprint) {
  return fmt::format("verified {} {} (build {}, target {}): {}; key_id {}; fingerprint {}\n", what, path_text(path),
                     quoted(build_id), quoted(target), fmt::join(checks, ", "), quoted(key_id), fingerprint);
}

struct CheckedManifest {
  std::string bytes;
  BuildManifest manifest;
};

// Every manifest check the command line asks for. Returns the manifest and
// appends its success line to `report`.
Result<CheckedManifest> check_manifest(const cli::Verify& args, const PublicKeys& keys, std::string& report) {
  // Only called when --manifest was given.
  const std::string& path = *args.manifest;
  Result<std::string> bytes = read_input("manifest", path);
  if (!bytes) return fail(std::move(bytes.error()));
  Result<BuildManifest> m = read_manifest_for_check(*bytes);
  if (!m) return fail(wrap(fmt::format("parse manifest at {}", path_text(path)), std::move(m.error())));
  if (Status st = verify_manifest(*m, keys); !st) return fail(std::move(st.error()));

  // The optional checks append to this list in the order they run, and the success line names them
  // in that order.
  std::vector<std::string> checks = {"manifest_hash", "Ed25519 and ML-DSA-65 signatures"};
  if (args.key_id) {
    if (Status st = check_key_id("manifest", m->signature.key_id, *args.key_id); !st) return fail(std::move(st.error()));
    checks.push_back("key id");
  }
  if (args.binary) {
    if (Status st = check_binary(m->binary_hash, *args.binary); !st) return fail(std::move(st.error()));
    checks.push_back(fmt::format("binary {}", path_text(*args.binary)));
  }
  if (args.tree) {
    // The tree is checked last, after the signatures and any key-id and binary checks have held.
    Result<std::size_t> files = verify_tree(*m, *args.tree, args.tree_extra_hashes_file);
    if (!files) return fail(std::move(files.error()));
    checks.push_back(fmt::format("tree {} ({} files)", path_text(*args.tree), *files));
  }
  report += success_line("manifest", path, m->build_id, m->target, checks, m->signature.key_id, keys.fingerprint);
  return CheckedManifest{std::move(*bytes), std::move(*m)};
}

// Prefixes only the top message and keeps the original cause, so the detail stays beneath it.
Error contribution_error(const Error& error) {
  Error out(fmt::format("contribution: {}", error.message()));
  if (error.cause() != nullptr) out = wrap(out.message(), *error.cause());
  return out;
}

Status check_contribution(const cli::Verify& args, const PublicKeys& keys, const std::optional<CheckedManifest>& manifest,
                          std::string& report) {
  const std::string& path = *args.contribution;
  Result<std::string> bytes = read_input("contribution", path);
  if (!bytes) return fail(std::move(bytes.error()));
  Result<ContributionObject> object = read_contribution_object(*bytes);
  if (!object) return fail(wrap(fmt::format("parse contribution at {}", path_text(path)), std::move(object.error())));
  Result<BuildManifestContribution> c = verify_contribution(*object, keys);
  if (!c) return fail(contribution_error(c.error()));

  std::vector<std::string> checks = {"Ed25519 and ML-DSA-65 signatures"};
  if (args.key_id) {
    if (Status st = check_key_id("contribution", c->attesting_key_id, *args.key_id); !st) {
      return fail(contribution_error(st.error()));
    }
    checks.push_back("key id");
  }
  // Compared only when a manifest was given and has already passed its own checks.
  if (manifest) {
    if (Status st = check_contribution_against_manifest(*c, manifest->bytes, manifest->manifest); !st) {
      return fail(contribution_error(st.error()));
    }
    checks.push_back(fmt::format("manifest {}", path_text(*args.manifest)));
  }
  report += success_line("contribution", path, c->build_id, c->target, checks, c->attesting_key_id, keys.fingerprint);
  return {};
}

}  // namespace

Status run_verify(const cli::Verify& args) {
  if (!args.manifest && !args.contribution) return fail("verify needs --manifest or --contribution (or both)");
  Result<PublicKeys> keys = load_keys(args);
  if (!keys) return fail(std::move(keys.error()));

  // Lines are collected rather than written as they come, so nothing reaches standard output if a
  // later check fails.
  std::string report;
  std::optional<CheckedManifest> manifest;
  if (args.manifest) {
    Result<CheckedManifest> checked = check_manifest(args, *keys, report);
    if (!checked) return fail(std::move(checked.error()));
    manifest = std::move(*checked);
  }
  if (args.contribution) {
    // check_contribution has already formatted its error, so the status is returned as it is.
    if (Status st = check_contribution(args, *keys, manifest, report); !st) return st;
  }
  return write_all(STDOUT_FILENO, report);
}

}  // namespace novat
