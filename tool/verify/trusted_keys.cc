/*
 * Builds the set of public keys verify checks against: either one unnamed pair from raw key files,
 * or one entry per pubkey document. Documents, whether from a path list or a directory, each go
 * through document_key, which parses them, checks their fingerprint and demands a key_id.
 * from_document_keys then refuses the set if two entries share a key id or a fingerprint, and
 * leaves it sorted by key id. select relies on that order to binary-search for the id an object
 * names, while a lone entry is matched directly. Every failure stops the load at the first faulty
 * document.
 */
#include "tool/verify/trusted_keys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/io/bounded_read.h"
#include "core/io/directory_listing.h"
#include "core/io/fd.h"
#include "core/io/paths.h"
#include "core/io/whole_file.h"
#include "core/keys/pubkey_document.h"
#include "core/text/display.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

// The document in `text`, read from `path`, as a trusted key. `among_others`:
// the fingerprint fault names the file, which one document alone need not.
Result<TrustedKey> document_key(const std::string& path, std::string_view text, bool among_others) {
  // Parse faults always carry the path, whether one document was given or several; only the
  // fingerprint fault below depends on among_others.
  Result<PubkeyDocument> document = parse_pubkey_document(text);
  if (!document) {
    return fail(wrap(fmt::format("parse pubkey document at {}", display::path(path)), std::move(document.error())));
  }
  // With one document the fingerprint fault passes up bare; with two or more it is wrapped in the
  // path, e.g. three --pubkey-json paths give "pubkey document at {path}" over the fault.
  if (Status st = check_pubkey_fingerprint(*document); !st) {
    if (!among_others) return fail(std::move(st.error()));
    return fail(wrap(fmt::format("pubkey document at {}", display::path(path)), std::move(st.error())));
  }
  // Every document entry carries a key_id from here on; from_document_keys and select dereference
  // it without a check, so this refusal is what makes that hold.
  if (!document->key_id) return fail(fmt::format("pubkey document at {} names no key_id", display::path(path)));
  return TrustedKey{.keys = std::move(document->keys), .key_id = std::move(document->key_id), .document = path};
}

Error read_fault(const std::string& path, Error cause) {
  return wrap(fmt::format("read pubkey document at {}", display::path(path)), std::move(cause));
}

// A name the directory read takes as a pubkey document.
bool is_document_name(std::string_view name) { return name.ends_with(".json") && !name.starts_with('.'); }

// The document `name` in the directory open as `dir`, shown as `path`. It is
// opened without waiting (a FIFO would block a plain open) and read only when
// it is a regular file.
Result<std::string> read_directory_document(int dir, const std::string& name, const std::string& path) {
  // Opened relative to the directory descriptor already held, so each name is looked up in the
  // directory that was listed rather than by resolving the joined path again.
  std::expected<io::Fd, int> fd = io::open_at(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(read_fault(path, os_error(fd.error())));
  struct stat st {};
  // The type is taken from the open descriptor, not the name, so it describes the very file read
  // next; a directory, FIFO or device is refused before any read.
  if (::fstat(fd->get(), &st) != 0) return fail(read_fault(path, os_error(errno)));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("pubkey document at {} is not a regular file", display::path(path)));
  // At most kMaxTrustedKeyDocumentBytes (64 KiB) is accepted; a larger file fails through
  // read_fault with the bound's fault.
  Result<std::string> text = io::read_whole_bounded(fd->get(), kMaxTrustedKeyDocumentBytes);
  if (!text) return fail(read_fault(path, std::move(text.error())));
  return text;
}

}  // namespace

// Raw key files give one entry with neither key_id nor document and skip from_document_keys, whose
// sorting needs key ids; select then serves any key id with it.
Result<TrustedKeys> TrustedKeys::from_key_files(const std::string& ed25519_path, const std::string& mldsa65_path) {
  Result<PublicKeys> keys = read_public_key_files(ed25519_path, mldsa65_path);
  if (!keys) return fail(std::move(keys.error()));
  std::vector<TrustedKey> one;
  one.push_back({.keys = std::move(*keys)});
  return TrustedKeys(std::move(one));
}

Result<TrustedKeys> TrustedKeys::from_documents(const std::vector<std::string>& paths) {
  // An empty list is refused here, and from_directory refuses an empty directory, so every
  // TrustedKeys holds at least one entry.
  if (paths.empty()) return fail("no pubkey document given");
  std::vector<TrustedKey> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) {
    Result<std::string> text = read_file_bytes(path);
    if (!text) return fail(read_fault(path, std::move(text.error())));
    // The wrap choice looks at how many paths were given, not at position: even the first of two
    // documents gets its path in a fingerprint fault.
    Result<TrustedKey> key = document_key(path, *text, paths.size() > 1);
    if (!key) return fail(std::move(key.error()));
    keys.push_back(std::move(*key));
  }
  return from_document_keys(std::move(keys));
}

Result<TrustedKeys> TrustedKeys::from_directory(const std::string& dir) {
  const auto dir_fault = [&dir](Error cause) {
    return wrap(fmt::format("read trusted keys directory {}", display::path(dir)), std::move(cause));
  };
  Result<io::Fd> opened = io::open_file(dir, O_RDONLY | O_DIRECTORY);
  if (!opened) return fail(dir_fault(std::move(opened.error())));
  // Only names passing is_document_name are collected, at most kMaxTrustedKeyDocuments of them;
  // `more` reports that further matching names exist.
  Result<io::DirectoryNames> listed = io::directory_names(opened->get(), is_document_name, kMaxTrustedKeyDocuments);
  if (!listed) return fail(dir_fault(std::move(listed.error())));
  const std::vector<std::string>& names = listed->names;
  // Too many is checked before too few, so a directory with 1025 documents fails on the count and
  // none of them is read.
  if (listed->more) {
    return fail(fmt::format("trusted keys directory {} holds more than {} pubkey documents (*.json)", display::path(dir),
                            kMaxTrustedKeyDocuments));
  }
  if (names.empty()) {
    return fail(fmt::format("trusted keys directory {} holds no pubkey document (*.json)", display::path(dir)));
  }

  std::vector<TrustedKey> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) {
    const std::string path = io::join_path(dir, name);
    // The descriptor from the listing reads each document, while `path` (dir joined with the name)
    // serves only for messages and the entry's document field.
    Result<std::string> text = read_directory_document(opened->get(), name, path);
    if (!text) return fail(std::move(text.error()));
    Result<TrustedKey> key = document_key(path, *text, names.size() > 1);
    if (!key) return fail(std::move(key.error()));
    keys.push_back(std::move(*key));
  }
  return from_document_keys(std::move(keys));
}

Result<TrustedKeys> TrustedKeys::from_document_keys(std::vector<TrustedKey> keys) {
  // Sorting by key id puts duplicates side by side and gives the order select's binary search
  // needs. Because the sort is stable, ties keep the given order, so for ids a, b, a the error
  // names the first and third document in that order.
  std::stable_sort(keys.begin(), keys.end(), [](const TrustedKey& a, const TrustedKey& b) { return *a.key_id < *b.key_id; });
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (*keys[i - 1].key_id == *keys[i].key_id) {
      return fail(fmt::format("pubkey documents {} and {} both name key id {}", display::path(*keys[i - 1].document),
                              display::path(*keys[i].document), json::quoted(*keys[i].key_id)));
    }
  }
  // Fingerprint duplicates are found on a second ordering through pointers, so `keys` keeps its
  // key id order; the pointers are used only before keys is moved at the end.
  std::vector<const TrustedKey*> by_keys;
  by_keys.reserve(keys.size());
  for (const TrustedKey& key : keys) by_keys.push_back(&key);
  std::stable_sort(by_keys.begin(), by_keys.end(), [](const TrustedKey* a, const TrustedKey* b) {
    return a->keys.fingerprint < b->keys.fingerprint;
  });
  for (std::size_t i = 1; i < by_keys.size(); ++i) {
    const TrustedKey& a = *by_keys[i - 1];
    const TrustedKey& b = *by_keys[i];
    if (a.keys.fingerprint == b.keys.fingerprint) {
      return fail(fmt::format("pubkey documents {} and {} hold the same keys under key ids {} and {}",
                              display::path(*a.document), display::path(*b.document), json::quoted(*a.key_id), json::quoted(*b.key_id)));
    }
  }
  return TrustedKeys(std::move(keys));
}

Result<const TrustedKey*> TrustedKeys::select(std::string_view what, std::string_view key_id) const {
  // A single entry, document or raw files, is compared directly, and raw files have no key_id, so
  // they match any id. Sets of several always come from documents, so every key_id below is
  // present.
  if (keys_.size() == 1) {
    const TrustedKey& key = keys_.front();
    if (!key.key_id || *key.key_id == key_id) return &key;
    return fail(fmt::format("key id mismatch: {} names {}, the pubkey document {} is for {}", what, json::quoted(key_id),
                            display::path(*key.document), json::quoted(*key.key_id)));
  }
  // Relies on keys_ being sorted by key id: lower_bound finds the first id not less than the one
  // asked for, and only an exact match is taken.
  const auto found = std::lower_bound(keys_.begin(), keys_.end(), key_id,
                                      [](const TrustedKey& key, std::string_view id) { return *key.key_id < id; });
  if (found != keys_.end() && *found->key_id == key_id) return &*found;

  std::string known;
  // Lists ids in key id order, capped at kKnownKeyIdsShown: with 25 documents the first 20 are
  // quoted, then " and 5 more".
  const std::size_t shown = std::min(keys_.size(), kKnownKeyIdsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) known += ", ";
    known += json::quoted(*keys_[i].key_id);
  }
  if (shown < keys_.size()) known += fmt::format(" and {} more", keys_.size() - shown);
  return fail(fmt::format("no pubkey document for key id {}, which the {} names; known key ids: {}", json::quoted(key_id),
                          what, known));
}

}  // namespace novat
