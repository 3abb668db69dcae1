#include "tool/verify/trusted_keys.h"

#include <utility>

#include <fmt/format.h>

#include "core/io/whole_file.h"
#include "core/keys/pubkey_document.h"
#include "core/text/path_text.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

// The document in `text`, read from `path`, as a trusted key.
Result<TrustedKey> document_key(const std::string& path, std::string_view text) {
  Result<PubkeyDocument> document = parse_pubkey_document(text);
  if (!document) {
    return fail(wrap(fmt::format("parse pubkey document at {}", path_text(path)), std::move(document.error())));
  }
  if (Status st = check_pubkey_fingerprint(*document); !st) return fail(std::move(st.error()));
  if (!document->key_id) return fail(fmt::format("pubkey document at {} names no key_id", path_text(path)));
  return TrustedKey{.keys = std::move(document->keys), .key_id = std::move(document->key_id), .document = path};
}

}  // namespace

Result<TrustedKeys> TrustedKeys::from_key_files(const std::string& ed25519_path, const std::string& mldsa65_path) {
  Result<PublicKeys> keys = read_public_key_files(ed25519_path, mldsa65_path);
  if (!keys) return fail(std::move(keys.error()));
  std::vector<TrustedKey> one;
  one.push_back({.keys = std::move(*keys)});
  return TrustedKeys(std::move(one));
}

Result<TrustedKeys> TrustedKeys::from_document(const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  if (!text) return fail(wrap(fmt::format("read pubkey document at {}", path_text(path)), std::move(text.error())));
  Result<TrustedKey> key = document_key(path, *text);
  if (!key) return fail(std::move(key.error()));
  std::vector<TrustedKey> one;
  one.push_back(std::move(*key));
  return TrustedKeys(std::move(one));
}

Result<const TrustedKey*> TrustedKeys::select(std::string_view what, std::string_view key_id) const {
  const TrustedKey& key = keys_.front();
  if (!key.key_id || *key.key_id == key_id) return &key;
  return fail(fmt::format("key id mismatch: {} names {}, the pubkey document {} is for {}", what, quoted(key_id),
                          path_text(*key.document), quoted(*key.key_id)));
}

}  // namespace novat
