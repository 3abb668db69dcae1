// The public keys `verify` checks signatures against, and which of them an
// object is checked with.
//
// Keys come either from the two raw key files generate-keys wrote, which say
// nothing about whose they are, or from pubkey documents, each of which names
// its signer's key id beside the keys: one document, several, or a directory
// of them for a fleet of signers. With documents, the key id a manifest
// (signature.key_id) or contribution (key_id) names picks the document, and an
// object that names a key id no document is for fails: a document stands for
// one signer, not for whatever its keys happen to verify.
//
// A set of documents is refused as a whole when one of them cannot be read
// or is not sound, when two name one key id, or when two hold the same keys
// under different key ids (a manifest's key id is not covered by its
// signatures, so such a set could not tell which signer a manifest is from).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/keys/public_keys.h"

namespace novat {

// The most pubkey documents read from a trusted keys directory: a fleet is
// tens to hundreds of signers.
inline constexpr std::size_t kMaxTrustedKeyDocuments = 1024;
// The most read from one document in that directory; `pubkey` writes about
// 2.8 KiB.
inline constexpr std::uint64_t kMaxTrustedKeyDocumentBytes = 64 * 1024;
// The most known key ids an unknown key id's failure lists.
inline constexpr std::size_t kKnownKeyIdsShown = 20;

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

  // The pubkey documents at `paths`, each read whole. Failures: "no pubkey
  // document given" for none; for the first document in the order given that
  // has one:
  //   "read pubkey document at {path}" over the operating system's error
  //   "parse pubkey document at {path}" over the fault of parse_pubkey_document()
  //   the fingerprint fault of check_pubkey_fingerprint(); with several
  //       documents under "pubkey document at {path}"
  //   "pubkey document at {path} names no key_id"
  // then the set's own: "pubkey documents {a} and {b} both name key id {id}",
  // "pubkey documents {a} and {b} hold the same keys under key ids {x} and {y}".
  [[nodiscard]] static Result<TrustedKeys> from_documents(const std::vector<std::string>& paths);

  // The pubkey documents in the directory `dir`: its entries whose names end
  // in ".json" and do not start with "." (hidden and editor files), links
  // followed, in byte order of their names; other entries are not looked at.
  // Each must be a regular file of at most kMaxTrustedKeyDocumentBytes.
  // Failures: "read trusted keys directory {dir}" over the operating system's
  // error; "trusted keys directory {dir} holds no pubkey document (*.json)";
  // "trusted keys directory {dir} holds more than 1024 pubkey documents
  // (*.json)"; "pubkey document at {path} is not a regular file"; then those
  // of from_documents() (a read over the bound's fault).
  [[nodiscard]] static Result<TrustedKeys> from_directory(const std::string& dir);

  // The key an object that names `key_id` is checked with; `what` names the
  // object ("manifest", "contribution"). Raw key files serve every key id.
  // Failures (ids quoted):
  //   one document: "key id mismatch: {what} names {id}, the pubkey document
  //       {path} is for {id}"
  //   several: "no pubkey document for key id {id}, which the {what} names;
  //       known key ids: {id}, {id}, ..." (the first kKnownKeyIdsShown in byte
  //       order, then "and {n} more")
  [[nodiscard]] Result<const TrustedKey*> select(std::string_view what, std::string_view key_id) const;

  // The key every object is checked with when there is only one, else null.
  [[nodiscard]] const TrustedKey* only() const { return keys_.size() == 1 ? &keys_.front() : nullptr; }

 private:
  explicit TrustedKeys(std::vector<TrustedKey> keys) : keys_(std::move(keys)) {}
  // Sorts documents by key id and refuses the set faults above.
  [[nodiscard]] static Result<TrustedKeys> from_document_keys(std::vector<TrustedKey> keys);

  std::vector<TrustedKey> keys_;  // documents in byte order of their key ids
};

}  // namespace novat
