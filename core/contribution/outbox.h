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
// The file is written to a new file beside it, flushed to disk and renamed over
// the final name, so a collector sees either the previous file or the complete
// new one, never a partial one. Directories are created 0755 and files 0644
// (the umask narrows both): nothing there is writable by group or others. A
// symbolic link on the way is followed only when it belongs to this user or
// to root. One run at a time holds the outbox folder (a lock on it), from the
// check that a file may be replaced until it is, and `sign` holds it while it
// writes the manifest as well, so that the manifest and its contribution on
// disk always come from one run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/contribution/contribution_body.h"
#include "core/io/fd.h"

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

// The longest file name the outbox can hold: NAME_MAX.
inline constexpr std::size_t kMaxOutboxNameBytes = 255;

// Fails when build_id and target cannot form an outbox file name (longer than
// kMaxOutboxNameBytes), with "write CEG outbox: Integrity check error: CEG
// outbox io: the file name for build_id <b> and target <t> would be <n> bytes
// long, more than the 255 a file name may have" (texts as JSON literals).
[[nodiscard]] Status check_contribution_name(std::string_view build_id, std::string_view target);

// Creates the parent directories of `path` (mode 0755 before the umask) and
// replaces `path` with `contents` through a temporary file in the same
// directory (mode 0644 before the umask), flushed to disk before the rename.
// On failure the temporary file is removed and the error is
// Error::integrity_check "CEG outbox io: <description> (os error <n>)", or
// "CEG outbox io: <link> is a symbolic link owned by user <n>, not by this
// user (<n>) or root; refusing to follow it".
[[nodiscard]] Status write_outbox_file(const std::string& path, std::string_view contents);

// The contribution folder of an outbox, created and locked (flock) for this
// run until dropped. Move-only.
class OpenOutbox {
 public:
  // Creates root/ceg/outbox/build_manifest_contribution as write_outbox_file()
  // does and waits for its lock. Failure: "write CEG outbox: Integrity check
  // error: CEG outbox io: ..." as above.
  [[nodiscard]] static Result<OpenOutbox> open(std::string_view root);

  // Fails as write_contribution() describes when the file for `build_id` and
  // `target` holds another build's contribution, or when no such file name
  // can be formed.
  [[nodiscard]] Status check_slot(std::string_view build_id, std::string_view target) const;

  // check_slot(), then writes `object` there. Returns the path written.
  [[nodiscard]] Result<std::string> put(const CegSignedObject& object, std::string_view build_id,
                                        std::string_view target);

 private:
  OpenOutbox(std::string root, io::Fd dir) : root_(std::move(root)), dir_(std::move(dir)) {}
  std::string root_;
  io::Fd dir_;  // open and locked
};

// sign_contribution(), then writes the object to contribution_path() under
// `root`. Returns the path written. Several build ids and targets filter to one
// file name, so an existing file there that is the contribution of another
// build id or target is not replaced: that fails with Error::integrity_check
// "<path> already holds the contribution of build_id <theirs> for target
// <theirs>; refusing to replace it with the contribution of build_id <ours>
// for target <ours>" (the four texts as JSON string literals). A file for the
// same build id and target, or one that is no contribution at all, is
// replaced; the check and the replace are one step for every run of this
// program (the outbox lock). Failures are check_contribution_name()'s (before
// anything else), sign_contribution()'s, or "write CEG outbox: Integrity check
// error: <reason>". Prints nothing.
[[nodiscard]] Result<std::string> write_contribution(const ContributionInput& input, std::string_view root);

}  // namespace novat
