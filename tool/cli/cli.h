// The parsed command line of novat-build-sign: one record per subcommand, fields
// in the order the options are listed in help. Each record is filled by the
// converter of its row in the command table (command_line.h).
//
// Paths are kept as raw bytes (std::string holding whatever the platform gave);
// texts are valid UTF-8 (the parser refuses anything else).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace novat::cli {

struct Sign {
  std::string primitive;
  std::string build_id;
  std::string target;
  std::optional<std::string> binary;       // path
  std::optional<std::string> binary_hash;
  std::string binary_version;
  std::optional<std::string> extras;       // path
  std::optional<std::string> tree;         // path
  std::vector<std::string> tree_include;
  std::vector<std::string> tree_exempt_dir;
  std::vector<std::string> tree_exempt_ext;
  std::optional<std::string> tree_extra_hashes_file;  // path
  std::optional<std::string> manifest_from;           // path
  std::string ed25519_seed;                           // path
  std::string mldsa_secret;                           // path
  std::string key_id;
  std::optional<std::string> pubkey_json;             // path
  std::optional<std::string> output;                  // path
  std::optional<std::string> on_behalf_of;
  std::optional<std::string> delegation_ref;
};

struct GenerateKeys {
  std::string output_dir;  // path
};

struct Pubkey {
  std::string ed25519_seed;  // path
  std::string mldsa_secret;  // path
  std::string key_id;
};

struct SelfTest {};

struct Register {
  std::string project;
  std::string binary_version;
  std::string build_id;
  std::vector<std::string> target;  // raw "name:path" values, split by parse_target
  std::string source_repo;          // "" when not given
  std::string source_commit;        // "" when not given
  std::vector<std::string> modules; // {"core"} when not given
  std::optional<std::string> notes;
  std::string ed25519_seed;  // path
  std::string mldsa_secret;  // path
  std::string key_id;
  std::optional<std::string> pubkey_json;  // path
  std::optional<std::string> registry_url;
  std::optional<std::string> build_hash;
  bool dry_run = false;
};

// Checks a signed manifest or contribution against public keys.
struct Verify {
  std::optional<std::string> manifest;        // path
  std::optional<std::string> contribution;    // path
  std::vector<std::string> pubkey_json;       // paths, in command-line order
  std::optional<std::string> trusted_keys;    // path of a directory of pubkey documents
  std::optional<std::string> ed25519_pub;     // path
  std::optional<std::string> mldsa_pub;       // path
  std::optional<std::string> key_id;
  std::optional<std::string> binary;          // path
  std::optional<std::string> tree;            // path
  std::optional<std::string> tree_extra_hashes_file;  // path
  bool json = false;  // one JSON object per checked object instead of text lines
};

// One `--target name:path` value of `register`, split.
struct TargetPair {
  std::string name;
  std::string path;
};

}  // namespace novat::cli
