// The public keys `verify` checks signatures against, and which of them an
// object is checked with.
//
// Keys come either from the two raw key files generate-keys wrote, which say
// nothing about whose they are, or from pubkey documents, each of which names
// its signer's key id beside the keys. With documents, the key id a manifest
// (signature.key_id) or contribution (key_id) names picks the document, and
// an object that names a key id no document is for fails: a document stands
// for one signer, not for whatever its keys happen to verify.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/keys/public_keys.h"

namespace novat {

// One signer's public keys.
struct TrustedKey {
  PublicKeys keys;
  // The key id and the path of the pubkey document the keys come from; both
  // absent for raw key files.
  std::optional<std::string> key_id = {};
  std::optional<std::string> document = {};
};

class TrustedKeys {
 public:
  // The two raw key files; failures as read_public_key_files().
  [[nodiscard]] static Result<TrustedKeys> from_key_files(const std::string& ed25519_path,
                                                          const std::string& mldsa65_path);

  // The pubkey document at `path`. Failures: those of reading and parsing it
  // ("read pubkey document at {path}", "parse pubkey document at {path}" over
  // the fault), its fingerprint (check_pubkey_fingerprint()), and
  // "pubkey document at {path} names no key_id".
  [[nodiscard]] static Result<TrustedKeys> from_document(const std::string& path);

  // The key an object that names `key_id` is checked with; `what` names the
  // object ("manifest", "contribution"). Raw key files serve every key id.
  // Failure: "key id mismatch: {what} names {id}, the pubkey document {path}
  // is for {id}" (ids quoted).
  [[nodiscard]] Result<const TrustedKey*> select(std::string_view what, std::string_view key_id) const;

  // The key every object is checked with when there is only one, else null.
  [[nodiscard]] const TrustedKey* only() const { return keys_.size() == 1 ? &keys_.front() : nullptr; }

 private:
  explicit TrustedKeys(std::vector<TrustedKey> keys) : keys_(std::move(keys)) {}

  std::vector<TrustedKey> keys_;
};

}  // namespace novat
