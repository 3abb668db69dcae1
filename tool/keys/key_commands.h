// The key-only subcommands:
//   generate-keys  makes a fresh seed pair and writes the four key files
//                  "ed25519.seed", "ed25519.pub", "mldsa65.secret", "mldsa65.pub";
//   pubkey         derives the public half of an existing seed pair and prints
//                  it as JSON (standard output) and as a copy-block for a
//                  person to approve (standard error).
// Neither uses the network or the environment.
#pragma once

#include "core/error.h"
#include "tool/cli/cli.h"

namespace novat {

// Creates `args.output_dir` with every missing parent (mode 0700 less the
// umask; an empty path means the current directory, an existing directory is
// left as it is), draws two fresh seeds, and writes the four key files in the
// order above. Each file is written complete under a temporary name beside its
// final one (created new, never through a file or link already there) and
// flushed; only when all four are on disk are they renamed over the final
// names, together, so whatever stood at those names (an earlier pair, a hard
// link, a symbolic link, a file of another owner) is replaced and never
// written into. The two seed files get mode 0600 whatever the umask; the
// public files 0644 less the umask. One run at a time holds the directory (a
// lock); the marker "generate-keys.incomplete" (core/keys/key_set_marker.h)
// stands beside the files from before the first rename until after the last,
// and temporary files of earlier runs that were killed are removed. Prints a
// five-line summary on standard error, and when key files stood there before,
// which ones were replaced and the fingerprint of the pair that is gone.
//
// Failures: "create output dir <dir>" over the operating system's error;
// "write key file <path>" over the operating system's error for the file that
// could not be written or put in place. After such a failure no temporary
// file is left and the previous files stand as they were (on a file system
// without atomic exchange of names, a rename failing after another one leaves
// the earlier renames done). A random-source failure ends the command before
// any file is written.
[[nodiscard]] Status run_generate_keys(const cli::GenerateKeys& args);

// Reads both seed files (both reads before any length check; each failure is
// "read key at <path>" over the operating system's error), derives the pair
// ("Ed25519 seed: " / "ML-DSA-65 seed: " before the key error text on a
// wrong length), then prints the pretty JSON document with the public keys in
// Base64, the fingerprint and `args.key_id` on standard output, and the
// copy-block on standard error.
[[nodiscard]] Status run_pubkey(const cli::Pubkey& args);

}  // namespace novat
