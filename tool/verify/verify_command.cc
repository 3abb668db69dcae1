#include "tool/verify/verify_command.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/io/whole_file.h"
#include "core/io/standard_streams.h"
#include "core/text/display.h"
#include "tool/verify/verify_contribution.h"
#include "tool/verify/verify_display.h"
#include "tool/verify/verify_json.h"
#include "tool/verify/manifest_for_check.h"
#include "tool/verify/verify_keys.h"
#include "tool/verify/verify_manifest.h"
#include "tool/verify/verify_tree.h"

namespace novat {
namespace {

Result<PublicKeys> load_keys(const cli::Verify& args) {
  if (args.pubkey_json) return read_pubkey_document(*args.pubkey_json);
  if (args.ed25519_pub && args.mldsa_pub) return read_public_key_files(*args.ed25519_pub, *args.mldsa_pub);
  return fail("verify needs public keys: --pubkey-json, or --ed25519-pub with --mldsa-pub");
}

// The whole file at `path`; `what` names it in the failure "read {what} at {path}".
Result<std::string> read_input(std::string_view what, const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  if (!text) return fail(wrap(fmt::format("read {} at {}", what, display::path(path)), std::move(text.error())));
  return text;
}

std::string success_line(const VerifyFinding& f) {
  return fmt::format("verified {} {} (build {}, target {}): {}; key_id {}; fingerprint {}\n", f.object,
                     display::path(f.path), json::quoted(f.build_id.value_or("")), json::quoted(f.target.value_or("")),
                     fmt::join(f.check_texts, ", "), json::quoted(f.key_id.value_or("")), f.fingerprint.value_or(""));
}

// Records a failed check in `finding` and returns its error.
Error failed(VerifyFinding& finding, std::string_view check, Error error) {
  finding.failed_check = std::string(check);
  finding.failure = error;
  return error;
}

void passed(VerifyFinding& finding, std::string_view check, std::string text) {
  finding.checks.emplace_back(check);
  finding.check_texts.push_back(std::move(text));
}

struct CheckedManifest {
  std::string bytes;  // the file as read, kept only when a contribution is checked against it
  BuildManifest manifest;
};

// Every manifest check the command line asks for, recorded in `finding`.
Result<CheckedManifest> check_manifest(const cli::Verify& args, const PublicKeys& keys, VerifyFinding& finding) {
  const std::string& path = *args.manifest;
  Result<std::string> bytes = read_input("manifest", path);
  if (!bytes) return fail(failed(finding, "read", std::move(bytes.error())));
  Result<ManifestForCheck> m = read_manifest_for_check(*bytes);
  if (!m) {
    return fail(failed(finding, "parse", wrap(fmt::format("parse manifest at {}", display::path(path)), std::move(m.error()))));
  }
  // The text is not needed past here unless a contribution names its hash.
  if (!args.contribution) std::string().swap(*bytes);
  finding.build_id = m->fields.build_id;
  finding.target = m->fields.target;
  finding.key_id = m->fields.signature.key_id;
  Result<VerifiedManifest> verified = verify_manifest(std::move(*m), keys);
  if (!verified) return fail(failed(finding, "signatures", std::move(verified.error())));
  passed(finding, "signatures", "manifest_hash, Ed25519 and ML-DSA-65 signatures");
  const BuildManifest& fields = verified->fields;

  if (args.key_id) {
    if (Status st = check_key_id("manifest", fields.signature.key_id, *args.key_id); !st) {
      return fail(failed(finding, "key_id", std::move(st.error())));
    }
    passed(finding, "key_id", "key id");
  }
  if (args.binary) {
    if (Status st = check_binary(fields.binary_hash, *args.binary); !st) {
      return fail(failed(finding, "binary", std::move(st.error())));
    }
    passed(finding, "binary", fmt::format("binary {}", display::path(*args.binary)));
  }
  if (args.tree) {
    Result<std::size_t> files =
        verify_tree(fields.binary_hash, verified->payload.extras(), *args.tree, args.tree_extra_hashes_file);
    if (!files) return fail(failed(finding, "tree", std::move(files.error())));
    passed(finding, "tree", fmt::format("tree {} ({} files)", display::path(*args.tree), *files));
  }
  return CheckedManifest{std::move(*bytes), std::move(verified->fields)};
}

Error contribution_error(const Error& error) {
  Error out(fmt::format("contribution: {}", error.message()));
  if (error.cause() != nullptr) out = wrap(out.message(), *error.cause());
  return out;
}

Status check_contribution(const cli::Verify& args, const PublicKeys& keys, const std::optional<CheckedManifest>& manifest,
                          VerifyFinding& finding) {
  const std::string& path = *args.contribution;
  Result<std::string> bytes = read_input("contribution", path);
  if (!bytes) return fail(failed(finding, "read", std::move(bytes.error())));
  Result<ContributionObject> object = read_contribution_object(*bytes);
  if (!object) {
    return fail(failed(finding, "parse",
                       wrap(fmt::format("parse contribution at {}", display::path(path)), std::move(object.error()))));
  }
  Result<BuildManifestContribution> c = verify_contribution(*object, keys);
  if (!c) return fail(failed(finding, "signatures", contribution_error(c.error())));
  finding.build_id = c->build_id;
  finding.target = c->target;
  finding.key_id = c->attesting_key_id;
  passed(finding, "signatures", "Ed25519 and ML-DSA-65 signatures");

  if (args.key_id) {
    if (Status st = check_key_id("contribution", c->attesting_key_id, *args.key_id); !st) {
      return fail(failed(finding, "key_id", contribution_error(st.error())));
    }
    passed(finding, "key_id", "key id");
  }
  if (manifest) {
    if (Status st = check_contribution_against_manifest(*c, manifest->bytes, manifest->manifest); !st) {
      return fail(failed(finding, "manifest", contribution_error(st.error())));
    }
    passed(finding, "manifest", fmt::format("manifest {}", display::path(*args.manifest)));
  }
  return {};
}

// Runs the checks, one finding per object reached; the first failure ends them.
Status check_objects(const cli::Verify& args, std::vector<VerifyFinding>& findings) {
  if (args.manifest) findings.push_back({.object = "manifest", .path = *args.manifest});
  if (args.contribution) findings.push_back({.object = "contribution", .path = *args.contribution});
  if (findings.empty()) return fail("verify needs --manifest or --contribution (or both)");

  Result<PublicKeys> keys = load_keys(args);
  if (!keys) {
    findings.resize(1);
    return fail(failed(findings.front(), "keys", std::move(keys.error())));
  }
  for (VerifyFinding& finding : findings) finding.fingerprint = keys->fingerprint;

  std::optional<CheckedManifest> manifest;
  if (args.manifest) {
    Result<CheckedManifest> checked = check_manifest(args, *keys, findings.front());
    if (!checked) {
      findings.resize(1);
      return fail(std::move(checked.error()));
    }
    manifest = std::move(*checked);
  }
  if (args.contribution) return check_contribution(args, *keys, manifest, findings.back());
  return {};
}

}  // namespace

Status run_verify(const cli::Verify& args) {
  std::vector<VerifyFinding> findings;
  const Status status = check_objects(args, findings);
  // Text: lines only when every check held. JSON: every object reached.
  std::string out;
  for (const VerifyFinding& finding : findings) {
    if (args.json) {
      out += verify_json_line(finding);
    } else if (status) {
      out += success_line(finding);
    }
  }
  const Status written = out.empty() ? Status() : io::write_stdout(out);
  return status ? written : status;
}

}  // namespace novat
