// What `verify` found out about one object it checked (a manifest or a
// contribution), and that finding as the one-line JSON object that
// `verify --json` writes on standard output.
//
//   {"added":null,"build_id":"b-1","causes":[],"changed":null,
//    "checks":["signatures","key_id"],"detail":null,"failed_check":null,
//    "fingerprint":"73f1..","key_id":"ci-runner-7","object":"manifest",
//    "path":"out/x86_64.json","pubkey_document":"ci.pub.json","removed":null,
//    "replaced_by_extra_hashes":null,
//    "target":"x86_64-unknown-linux-gnu","verified":true}
//
// Members are always all present, in byte order of their names; what is not
// known (the build id of a file that could not be read, the fingerprint of
// keys that could not be loaded, the file lists of a tree that was not
// walked) is null.
//
// Names (the path, build id, target, key id, and the files a tree check
// lists) are JSON strings of their own characters, never escaped for a
// terminal: JSON's escapes are the only ones. A name that is not UTF-8 (a
// path from the command line can be any bytes) is instead the object
// {"base64":"..."} holding its bytes in Base64 (RFC 4648, standard alphabet,
// padded), so that no two names ever read alike. "detail" and "causes" are the
// texts of the error report, whose names are escaped for the terminal as
// there; "causes" holds one entry per line of the report's causes.
//
// A command line that verify rejects, given with --json, gets one object too:
// "failed_check" is "usage", "detail" the usage error as printed on standard
// error, and "object" and "path" are null.
//
// The line is written through a buffer reserved before any check runs, so
// that a run that has run out of memory still prints its finding.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tool/verify/verify_tree.h"

namespace novat {

struct VerifyFinding {
  // "manifest" or "contribution", and its path as given on the command line
  // (bytes); both absent for a command line that was rejected.
  std::optional<std::string> object = {};
  std::optional<std::string> path = {};
  // The checks that held, in the order made: "signatures", "key_id", "binary",
  // "tree", "manifest".
  std::vector<std::string> checks = {};
  // The same checks as the text output words them ("binary app").
  std::vector<std::string> check_texts = {};
  std::optional<std::string> build_id = {};
  std::optional<std::string> target = {};
  std::optional<std::string> key_id = {};       // the key id the object names
  std::optional<std::string> fingerprint = {};  // of the public keys checked against
  // The pubkey document those keys came from (its path as given, or as found
  // in the trusted keys directory); absent for raw key files.
  std::optional<std::string> pubkey_document = {};
  // Once a tree was walked: how its files differ from the recorded ones
  // ("changed", "added", "removed": at most kMaxListedPaths each), and the
  // walked files whose hash the extra-hashes file replaced.
  std::optional<TreeDifference> tree_difference = {};
  std::optional<std::vector<std::string>> replaced_by_extra_hashes = {};
  // The check under way, for a failure that interrupts it (memory running
  // out); empty between checks.
  std::string_view in_progress = {};
  // The check that failed ("keys", "read", "parse", "form", or one of the names
  // above) and its error; both absent when every check held.
  std::optional<std::string> failed_check = {};
  std::optional<Error> failure = {};
};

// Writes JSON lines through a buffer of its own, handing full buffers to
// `flush`. Both buffers are reserved when it is made, so that writing a line
// later takes no further memory (a name that is not UTF-8 aside).
class VerifyJsonWriter {
 public:
  using Flush = std::function<Status(std::string_view)>;
  explicit VerifyJsonWriter(Flush flush);

  // The finding as one line of compact JSON, with its final newline.
  // "detail" is the failure's message and "causes" the lines of its causes,
  // outermost first.
  void finding(const VerifyFinding& finding);
  // The object for a rejected command line whose usage error is `usage_text`.
  void usage_error(std::string_view usage_text);
  // Hands what is buffered to `flush`. The first failure of `flush`; after
  // one, nothing more is handed on.
  [[nodiscard]] Status finish();

 private:
  void put(std::string_view text);
  void put_string(std::string_view utf8);
  void put_name(std::string_view bytes);
  void put_optional_name(std::optional<std::string_view> bytes);
  void put_names(const std::vector<std::string>* names);
  void key(std::string_view name, bool first = false);

  Flush flush_;
  std::string buffer_;
  std::string escaped_;
  Status status_;
};

// The finding as one line of compact JSON, with its final newline.
[[nodiscard]] std::string verify_json_line(const VerifyFinding& finding);

// The line for a rejected command line whose usage error is `usage_text`.
[[nodiscard]] std::string verify_usage_json_line(std::string_view usage_text);

}  // namespace novat
