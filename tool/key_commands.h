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

// Creates `args.output_dir` with every missing parent (mode 0777 minus the
// umask; an empty path means the current directory), draws two fresh seeds,
// and writes the four key files in the order above, replacing existing ones.
// The two seed files are created with mode 0600 (an existing one is narrowed
// to 0600 before any secret byte is written); the public files get 0666 minus
// the umask. Prints a five-line summary on standard error.
//
// Failures: "create output dir <dir>" over the operating system's error; a
// file that cannot be written or narrowed: the operating system's error alone
// (files written before stay). A random-source failure ends the command before
// any file is written.
[[nodiscard]] Status run_generate_keys(const cli::GenerateKeys& args);

// Reads both seed files (both reads before any length check; each failure is
// "read key at <path>" over the operating system's error), derives the pair
// ("Ed25519 seed: " / "ML-DSA-65 seed: " before the CryptoError text on a
// wrong length), then prints the pretty JSON document with the public keys in
// Base64, the fingerprint and `args.key_id` on standard output, and the
// copy-block on standard error.
[[nodiscard]] Status run_pubkey(const cli::Pubkey& args);

}  // namespace novat
