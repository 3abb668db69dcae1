// The contribution outbox: the local folder where `sign` leaves contribution
// files (manifest_contribution.h) for another component to collect.
//
// Where it goes:
//
//   root    = $NOVAT_HOME               when set and not empty
//           | $HOME/novat               when HOME is set (even empty)
//           | $USERPROFILE/novat        when set
//           | ./novat
//   outbox  = root/ceg/outbox
//   file    = outbox/build_manifest_contribution/<filtered build_id-target>.json
//
// The file is written to a hidden temporary file beside it, flushed to disk
// and renamed over the final name, so a collector sees either the previous
// file or the complete new one, never a partial one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/contribution/contribution_body.h"

namespace novat {

// The three environment variables the outbox root is chosen from; nullopt
// when unset.
struct OutboxEnvironment {
  std::optional<std::string> novat_home;
  std::optional<std::string> home;
  std::optional<std::string> userprofile;

  // The values of NOVAT_HOME, HOME and USERPROFILE in this process.
  [[nodiscard]] static OutboxEnvironment from_process();
};

// The outbox root by the rules at the top of this file.
[[nodiscard]] std::string outbox_root(const OutboxEnvironment& env);

// `text` with every character that is not an ASCII letter or digit, "-", "."
// or "_" replaced by one "_": a multi-byte UTF-8 character counts once, and so
// does each ill-formed piece. The result is never shortened otherwise.
[[nodiscard]] std::string outbox_component(std::string_view text);

// root/ceg/outbox/build_manifest_contribution/<outbox_component(build_id-target)>.json
[[nodiscard]] std::string contribution_path(std::string_view root, std::string_view build_id,
                                            std::string_view target);

// Creates the parent directories of `path` (mode 0777 before the umask) and
// replaces `path` with `contents` through a temporary file in the same
// directory (mode 0666 before the umask), flushed to disk before the rename.
// On failure the temporary file is removed and the error is
// Error::integrity_check "CEG outbox io: <description> (os error <n>)".
[[nodiscard]] Status write_outbox_file(const std::string& path, std::string_view contents);

// sign_contribution(), then writes the object to contribution_path() under
// `root`. Returns the path written. Several build ids and targets filter to one
// file name, so an existing file there that is the contribution of another
// build id or target is not replaced: that fails with Error::integrity_check
// "<path> already holds the contribution of build_id <theirs> for target
// <theirs>; refusing to replace it with the contribution of build_id <ours>
// for target <ours>" (the four texts as JSON string literals). A file for the
// same build id and target, or one that is no contribution at all, is
// replaced. Failures are sign_contribution()'s, or
// "write CEG outbox: Integrity check error: <reason>". Prints nothing.
[[nodiscard]] Result<std::string> write_contribution(const ContributionInput& input, std::string_view root);

}  // namespace novat
