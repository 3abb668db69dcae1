#include "tool/verify/verify_command.h"

#include <new>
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
#include "tool/verify/manifest_form.h"
#include "tool/verify/trusted_keys.h"
#include "tool/verify/verify_keys.h"
#include "tool/verify/verify_manifest.h"
#include "tool/verify/verify_tree.h"

namespace novat {
namespace {

Result<TrustedKeys> load_keys(const cli::Verify& args) {
  if (!args.pubkey_json.empty()) return TrustedKeys::from_documents(args.pubkey_json);
  if (args.trusted_keys) return TrustedKeys::from_directory(*args.trusted_keys);
  if (args.ed25519_pub && args.mldsa_pub) return TrustedKeys::from_key_files(*args.ed25519_pub, *args.mldsa_pub);
  return fail("verify needs public keys: --pubkey-json, --trusted-keys, or --ed25519-pub with --mldsa-pub");
}

// The whole file at `path`; `what` names it in the failure "read {what} at {path}".
Result<std::string> read_input(std::string_view what, const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  if (!text) return fail(wrap(fmt::format("read {} at {}", what, display::path(path)), std::move(text.error())));
  return text;
}

std::string success_line(const VerifyFinding& f) {
  return fmt::format("verified {} {} (build {}, target {}): {}; key_id {}; fingerprint {}{}\n", *f.object,
                     display::path(*f.path), json::quoted(f.build_id.value_or("")), json::quoted(f.target.value_or("")),
                     fmt::join(f.check_texts, ", "), json::quoted(f.key_id.value_or("")), f.fingerprint.value_or(""),
                     f.pubkey_document ? "; pubkey document " + display::path(*f.pubkey_document) : "");
}

// Records a failed check in `finding` and returns its error.
Error failed(VerifyFinding& finding, std::string_view check, Error error) {
  finding.in_progress = {};
  finding.failed_check = std::string(check);
  finding.failure = error;
  return error;
}

// Notes the check `finding` is under, for a failure that interrupts it.
void start(VerifyFinding& finding, std::string_view check) { finding.in_progress = check; }

void passed(VerifyFinding& finding, std::string_view check, std::string text) {
  finding.checks.emplace_back(check);
  finding.check_texts.push_back(std::move(text));
  finding.in_progress = {};
}

// The key the object of `finding` is checked with, picked by the key id it
// names (see TrustedKeys::select).
Result<const TrustedKey*> key_for(const TrustedKeys& keys, std::string_view key_id, VerifyFinding& finding) {
  finding.key_id = std::string(key_id);
  Result<const TrustedKey*> key = keys.select(*finding.object, key_id);
  if (key) {
    finding.fingerprint = (*key)->keys.fingerprint;
    finding.pubkey_document = (*key)->document;
  }
  return key;
}

// Whether a key id was compared: with --key-id, or with the pubkey document
// whose key id picked the key.
bool key_id_compared(const cli::Verify& args, const TrustedKey& key) { return args.key_id || key.key_id; }

struct CheckedManifest {
  std::string bytes;  // the file as read, kept only when a contribution is checked against it
  BuildManifest manifest;
};

// Every manifest check the command line asks for, recorded in `finding`.
Result<CheckedManifest> check_manifest(const cli::Verify& args, const TrustedKeys& keys, VerifyFinding& finding) {
  const std::string& path = *args.manifest;
  start(finding, "read");
  Result<std::string> bytes = read_input("manifest", path);
  if (!bytes) return fail(failed(finding, "read", std::move(bytes.error())));
  start(finding, "parse");
  Result<ManifestForCheck> m = read_manifest_for_check(*bytes);
  if (!m) {
    return fail(failed(finding, "parse", wrap(fmt::format("parse manifest at {}", display::path(path)), std::move(m.error()))));
  }
  // The text is not needed past here unless a contribution names its hash.
  if (!args.contribution) std::string().swap(*bytes);
  finding.build_id = m->fields.build_id;
  finding.target = m->fields.target;
  start(finding, "key_id");
  Result<const TrustedKey*> key = key_for(keys, m->fields.signature.key_id, finding);
  if (!key) return fail(failed(finding, "key_id", std::move(key.error())));
  start(finding, "signatures");
  Result<VerifiedManifest> verified = verify_manifest(std::move(*m), (*key)->keys);
  if (!verified) return fail(failed(finding, "signatures", std::move(verified.error())));
  passed(finding, "signatures", "manifest_hash, Ed25519 and ML-DSA-65 signatures");
  const BuildManifest& fields = verified->fields;
  // Made on every manifest, like reading it: a failure only, never listed.
  start(finding, "form");
  if (Status st = check_manifest_form(fields); !st) return fail(failed(finding, "form", std::move(st.error())));
  finding.in_progress = {};

  if (args.key_id) {
    start(finding, "key_id");
    if (Status st = check_key_id("manifest", fields.signature.key_id, *args.key_id); !st) {
      return fail(failed(finding, "key_id", std::move(st.error())));
    }
  }
  if (key_id_compared(args, **key)) passed(finding, "key_id", "key id");
  if (args.binary) {
    start(finding, "binary");
    if (Status st = check_binary(fields.binary_hash, *args.binary); !st) {
      return fail(failed(finding, "binary", std::move(st.error())));
    }
    passed(finding, "binary", fmt::format("binary {}", display::path(*args.binary)));
  }
  if (args.tree) {
    start(finding, "tree");
    TreeCheck tree =
        verify_tree(fields.binary_hash, verified->payload.extras(), *args.tree, args.tree_extra_hashes_file);
    finding.tree_difference = std::move(tree.difference);
    finding.replaced_by_extra_hashes = std::move(tree.replaced_by_extra_hashes);
    if (!tree.outcome) return fail(failed(finding, "tree", std::move(tree.outcome.error())));
    passed(finding, "tree", fmt::format("tree {} ({} files)", display::path(*args.tree), tree.file_count));
  }
  return CheckedManifest{std::move(*bytes), std::move(verified->fields)};
}

Error contribution_error(const Error& error) {
  Error out(fmt::format("contribution: {}", error.message()));
  if (error.cause() != nullptr) out = wrap(out.message(), *error.cause());
  return out;
}

Status check_contribution(const cli::Verify& args, const TrustedKeys& keys,
                          const std::optional<CheckedManifest>& manifest, VerifyFinding& finding) {
  const std::string& path = *args.contribution;
  start(finding, "read");
  Result<std::string> bytes = read_input("contribution", path);
  if (!bytes) return fail(failed(finding, "read", std::move(bytes.error())));
  start(finding, "parse");
  Result<ContributionObject> object = read_contribution_object(*bytes);
  if (!object) {
    return fail(failed(finding, "parse",
                       wrap(fmt::format("parse contribution at {}", display::path(path)), std::move(object.error()))));
  }
  // The key id outside the signature picks the key; the check below holds it
  // to the signed attesting_key_id.
  start(finding, "key_id");
  Result<const TrustedKey*> key = key_for(keys, object->key_id, finding);
  if (!key) return fail(failed(finding, "key_id", contribution_error(key.error())));
  start(finding, "signatures");
  Result<BuildManifestContribution> c = verify_contribution(*object, (*key)->keys);
  if (!c) return fail(failed(finding, "signatures", contribution_error(c.error())));
  finding.build_id = c->build_id;
  finding.target = c->target;
  finding.key_id = c->attesting_key_id;
  passed(finding, "signatures", "Ed25519 and ML-DSA-65 signatures");

  if (args.key_id) {
    start(finding, "key_id");
    if (Status st = check_key_id("contribution", c->attesting_key_id, *args.key_id); !st) {
      return fail(failed(finding, "key_id", contribution_error(st.error())));
    }
  }
  if (key_id_compared(args, **key)) passed(finding, "key_id", "key id");
  if (manifest) {
    start(finding, "manifest");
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

  start(findings.front(), "keys");
  Result<TrustedKeys> keys = load_keys(args);
  if (!keys) {
    findings.resize(1);
    return fail(failed(findings.front(), "keys", std::move(keys.error())));
  }
  findings.front().in_progress = {};
  // One key is known before any object is read; of several, the object picks.
  if (const TrustedKey* only = keys->only()) {
    for (VerifyFinding& finding : findings) {
      finding.fingerprint = only->keys.fingerprint;
      finding.pubkey_document = only->document;
    }
  }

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

// Ends the run where memory ran out: the check under way fails, and the
// objects after it were not reached. Takes no memory beyond what the
// findings hold.
Error out_of_memory(std::vector<VerifyFinding>& findings) {
  std::size_t at = 0;
  while (at + 1 < findings.size() && findings[at].in_progress.empty()) ++at;
  Error error("out of memory");
  if (findings.empty()) return error;
  VerifyFinding& finding = findings[at];
  // Between two checks: the keys, unless they were loaded.
  std::string_view check = finding.in_progress;
  if (check.empty()) check = finding.fingerprint ? "signatures" : "keys";
  findings.resize(at + 1);
  return failed(finding, check, std::move(error));
}

}  // namespace

Status run_verify(const cli::Verify& args) {
  // Everything the output needs is taken before the checks, so that a run
  // that runs out of memory can still say so.
  std::optional<VerifyJsonWriter> json;
  if (args.json) json.emplace(io::write_stdout);
  std::vector<VerifyFinding> findings;
  findings.reserve(2);
  Status status;
  try {
    status = check_objects(args, findings);
  } catch (const std::bad_alloc&) {
    status = fail(out_of_memory(findings));
  }

  if (json) {
    for (const VerifyFinding& finding : findings) json->finding(finding);
    Status written = json->finish();
    if (!status && !written) {
      // The failure is the report; that its line is lost is said before it.
      io::write_stderr(fmt::format("verify --json: the result could not be written to standard output: {}\n",
                                   written.error().message()));
    }
    return status ? written : status;
  }
  // Text: lines only when every check held.
  if (!status) return status;
  std::string out;
  for (const VerifyFinding& finding : findings) out += success_line(finding);
  return io::write_stdout(out);
}

}  // namespace novat
