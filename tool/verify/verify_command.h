// `verify`: checks a signed build manifest and/or an outbox contribution
// against the signer's public keys.
//
// Keys come from pubkey documents (--pubkey-json, once or more, or the
// --trusted-keys directory; each fingerprint must match its keys) or from the
// two raw key files (--ed25519-pub, --mldsa-pub); with documents, the key id
// an object names picks its document (trusted_keys.h).
// The manifest is checked first (hash, both signatures, the form of its
// fields (manifest_form.h), then the optional key id, binary and tree checks), then the contribution (schema and kind, both
// signatures over the canonical envelope, key id, and with --manifest its
// manifest hash and build fields). The first failure ends the run.
//
// Output: only once every check has passed, one line per checked object on
// standard output:
//
//   verified manifest {path} (build {id}, target {t}): {checks}; key_id {id}; fingerprint {hex}[; pubkey document {path}]
//   verified contribution {path} (build {id}, target {t}): {checks}; key_id {id}; fingerprint {hex}[; pubkey document {path}]
//
// where {checks} lists what was compared, e.g. "manifest_hash, Ed25519 and
// ML-DSA-65 signatures, binary app". Re-walking a tree also writes the walk's
// progress line on standard error.
//
// With --json, one JSON object per object reached goes to standard output
// instead, passed or failed (verify_json.h), whatever the outcome, running
// out of memory included (the check under way fails with "out of memory");
// the exit status and the error report are those of the text form. A
// rejected command line with --json gets its object at the entry, from
// verify_usage_json_line().
#pragma once

#include "core/error.h"
#include "tool/cli/cli.h"

namespace novat {

// Runs the checks above. Failures, besides those of the checks themselves
// (see verify_manifest.h, verify_contribution.h, verify_tree.h,
// verify_keys.h):
//   "verify needs --manifest or --contribution (or both)" (the command line
//       refuses this earlier, as a usage error)
//   "verify needs public keys: --pubkey-json, --trusted-keys, or --ed25519-pub with --mldsa-pub"
//   "read manifest at {path}" / "read contribution at {path}" over the OS error
//   "parse manifest at {path}" / "parse contribution at {path}" over the
//       reader's fault
//   the key id faults of TrustedKeys::select(), before any signature check
//   contribution faults with "contribution: " in front of their message
// Nothing is printed on standard output when a check fails, unless --json
// asks for its line. A --json line that cannot be written fails the run with
// the system's error; when a check failed too, that failure stays the error
// and a line on standard error says that the result was not written.
[[nodiscard]] Status run_verify(const cli::Verify& args);

}  // namespace novat
