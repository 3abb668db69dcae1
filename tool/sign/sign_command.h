// `sign`: builds and signs one build manifest for one build of one component
// on one target, and writes it to a file or to standard output.
//
// The pipeline, in order (the first failure ends it):
//   1. --primitive text -> Primitive
//   2. the hash source, the first present of --tree, --manifest-from,
//      --binary, --binary-hash
//   3. the --extras file (with --binary and --binary-hash only)
//   4. the two seed files
//   5. build and sign the manifest
//   6. write it to --output (and say so on standard error) or standard output
//   7. with --on-behalf-of and --delegation-ref, the outbox contribution: its
//      file name is checked before step 1, it is signed and its outbox file
//      checked before step 6, and the outbox stays locked across steps 6 and 7
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/json/value.h"
#include "core/json/value_compact.h"
#include "tool/cli/cli.h"
#include "core/manifest/manifest_signing.h"

namespace novat {

// Runs the pipeline above. Failures:
//   "must specify exactly one of: --binary, --binary-hash, --tree, --manifest-from"
//   "read binary at {path}"  over the OS error
//   "read extras at {path}"  over the OS error or "stream did not contain valid UTF-8"
//   "parse extras JSON"      over the JSON reader's fault
//   "read key at {path}"     over the OS error
//   "write manifest to {path}" over the OS error
//   the OS error alone when standard output cannot be written
//   and those of the hash sources, the signing and the contribution, unchanged.
// Paths are shown as given, ill-formed UTF-8 as U+FFFD. Nothing is written
// before step 6; the manifest stays when step 7 fails.
[[nodiscard]] Status run_sign(const cli::Sign& sign);

// run_sign() with the signing time taken from `clock`.
[[nodiscard]] Status run_sign(const cli::Sign& sign, const UtcClock& clock);

// The --extras file as one JSON value of any kind. Failures: "read extras at
// {path}" over the read fault (an OS error, or "stream did not contain valid
// UTF-8"), "parse extras JSON" over the reader's fault with its position (or
// "out of memory"). The value is read straight into its sorted compact text.
[[nodiscard]] Result<json::CompactValue> read_extras_file(const std::string& path);

}  // namespace novat
