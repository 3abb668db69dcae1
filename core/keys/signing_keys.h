// Loading a signer's hybrid key pair from its two seed files: the one way
// `sign`, `register` and `pubkey` turn --ed25519-seed and --mldsa-secret into
// a HybridKeyPair. Each command words its failures its own way (the wordings
// below); the steps are the same for all:
//
//   1. read the Ed25519 seed file, then the ML-DSA-65 seed file (seed_file.h);
//   2. derive the Ed25519 half, then the ML-DSA-65 half (hybrid_key_pair.h);
//   3. with --pubkey-json, read that document (pubkey_document.h) and refuse
//      keys that are not exactly its keys: a seed file mixed up with a public
//      key file, the two seed files swapped or another runner's seeds are
//      caught before anything is signed,
//
// so a missing second file is reported before a malformed first seed, and a
// malformed Ed25519 seed before a malformed ML-DSA-65 one. Keys that load
// from a seed file that its group or others may read are used, with a
// warning on standard error that names the file and its mode. The seed bytes
// are wiped before the call returns; the pair wipes its own secrets when
// dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/keys/hybrid_key_pair.h"

namespace novat {

// The two seed files as given on the command line, and the public-key
// document the keys must match, when one is given.
struct SeedPaths {
  std::string ed25519_seed;  // --ed25519-seed
  std::string mldsa_secret;  // --mldsa-secret
  std::optional<std::string> pubkey_json;  // --pubkey-json
};

// How a command words a failure to load its keys.
struct SigningKeyWording {
  // Formatted in front of a derivation failure of each half:
  // "<prefix>: Invalid private key: ...".
  std::string_view ed25519_parse;
  std::string_view mldsa65_parse;
  // When not empty, a read failure ("read key at <path>" over the operating
  // system's error) is wrapped once more under "<read> <path>".
  std::string_view ed25519_read;
  std::string_view mldsa65_read;
};

// `sign`: "Ed25519 seed parse: ...", read failures as "read key at <path>".
inline constexpr SigningKeyWording kSignKeyWording{.ed25519_parse = "Ed25519 seed parse",
                                                   .mldsa65_parse = "ML-DSA-65 seed parse",
                                                   .ed25519_read = "",
                                                   .mldsa65_read = ""};
// `register`: as `sign`, read failures under "read Ed25519 seed at <path>" /
// "read ML-DSA-65 seed at <path>".
inline constexpr SigningKeyWording kRegisterKeyWording{.ed25519_parse = "Ed25519 seed parse",
                                                       .mldsa65_parse = "ML-DSA-65 seed parse",
                                                       .ed25519_read = "read Ed25519 seed at",
                                                       .mldsa65_read = "read ML-DSA-65 seed at"};
// `pubkey`: "Ed25519 seed: ...", read failures as "read key at <path>".
inline constexpr SigningKeyWording kPubkeyKeyWording{.ed25519_parse = "Ed25519 seed",
                                                     .mldsa65_parse = "ML-DSA-65 seed",
                                                     .ed25519_read = "",
                                                     .mldsa65_read = ""};

// Reads both seed files and derives the pair (the steps at the top of this
// file). Failures, worded by `wording`:
//   "read key at <path>" over the operating system's error (wrapped under
//       "<read> <path>" when the wording has one);
//   "<parse>: Invalid private key: Ed25519 seed must be 32 bytes, got <n>"
//       (likewise for ML-DSA-65), <n> being the file's real size ("more than
//       32" for a pipe or a device that gives more), over the cause
//       "the seed file <path>, given by --ed25519-seed" (or --mldsa-secret);
//   the failures of read_pubkey_document();
//   "refusing to sign: the seed files do not derive the keys of the pubkey
//       document <path>: the Ed25519 public key differs (seeds: fingerprint
//       <hex>; document: fingerprint <hex>)", naming "the ML-DSA-65 public
//       key" or "both public keys" as it may be.
// Paths are shown as given, ill-formed UTF-8 as U+FFFD.
[[nodiscard]] Result<HybridKeyPair> load_signing_keys(const SeedPaths& paths, const SigningKeyWording& wording);

}  // namespace novat
