// What `verify` found out about one object it checked (a manifest or a
// contribution), and that finding as the one-line JSON object that
// `verify --json` writes on standard output.
//
//   {"build_id":"b-1","causes":[],"checks":["signatures","key_id"],"detail":null,
//    "failed_check":null,"fingerprint":"73f1..","key_id":"ci-runner-7",
//    "object":"manifest","path":"out/x86_64.json","pubkey_document":"ci.pub.json",
//    "target":"x86_64-unknown-linux-gnu","verified":true}
//
// Members are always all present, in byte order of their names; what is not
// known (the build id of a file that could not be read, the fingerprint of
// keys that could not be loaded) is null. Texts are JSON strings, so control
// characters taken from the files arrive escaped; paths that are not UTF-8
// show U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace novat {

struct VerifyFinding {
  std::string object;  // "manifest" or "contribution"
  std::string path;    // as given on the command line (bytes)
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
  // The check that failed ("keys", "read", "parse", "form", or one of the names
  // above) and its error; both absent when every check held.
  std::optional<std::string> failed_check = {};
  std::optional<Error> failure = {};
};

// The finding as one line of compact JSON, with its final newline. "detail"
// is the failure's message and "causes" the messages of its causes,
// outermost first.
[[nodiscard]] std::string verify_json_line(const VerifyFinding& finding);

}  // namespace novat
