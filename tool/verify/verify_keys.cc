#include "tool/verify/verify_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/file_bytes.h"
#include "core/crypto/base64.h"
#include "core/hybrid_key_pair.h"
#include "core/json/record.h"
#include "core/json/strict_check.h"
#include "core/path_text.h"
#include "tool/sign/manifest_signing.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

Result<std::string> read_key_file(const std::string& path) {
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return fail(wrap(fmt::format("read key at {}", path_text(path)), std::move(bytes.error())));
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> to_array(std::string_view bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

// The Base64 member `name` decoded into exactly N bytes (a key or a signature).
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view name, std::string_view text) {
  Result<std::vector<std::uint8_t>> bytes = base64_decode(text);
  if (!bytes) return fail(wrap(fmt::format("{} is not valid Base64", name), std::move(bytes.error())));
  if (bytes->size() != N) return fail(fmt::format("{} must decode to {} bytes, got {}", name, N, bytes->size()));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

PublicKeys make_public_keys(const ed25519::PublicKey& ed25519, const mldsa65::PublicKey& mldsa65) {
  return {.ed25519 = ed25519, .mldsa65 = mldsa65, .fingerprint = key_fingerprint_hex(ed25519, mldsa65)};
}

Result<PublicKeys> read_public_key_files(const std::string& ed25519_path, const std::string& mldsa65_path) {
  Result<std::string> ed = read_key_file(ed25519_path);
  if (!ed) return fail(std::move(ed.error()));
  Result<std::string> ml = read_key_file(mldsa65_path);
  if (!ml) return fail(std::move(ml.error()));

  if (ed->size() == mldsa65::kPublicKeyBytes && ml->size() == ed25519::kPublicKeyBytes) {
    return fail(fmt::format("key files look swapped: {} holds {} bytes and {} holds {}", path_text(ed25519_path),
                            ed->size(), path_text(mldsa65_path), ml->size()));
  }
  if (ed->size() != ed25519::kPublicKeyBytes) {
    return fail(fmt::format("Ed25519 public key at {} must be {} bytes, got {}", path_text(ed25519_path),
                            ed25519::kPublicKeyBytes, ed->size()));
  }
  if (ml->size() != mldsa65::kPublicKeyBytes) {
    return fail(fmt::format("ML-DSA-65 public key at {} must be {} bytes, got {}", path_text(mldsa65_path),
                            mldsa65::kPublicKeyBytes, ml->size()));
  }
  const auto ed_key = to_array<ed25519::kPublicKeyBytes>(*ed);
  if (ed25519::public_key_has_small_order(ed_key)) {
    return fail(fmt::format("Ed25519 public key at {} is a point of small order", path_text(ed25519_path)));
  }
  if (!ed25519::public_key_decodes(ed_key)) {
    return fail(fmt::format("Ed25519 public key at {} is not a valid curve point", path_text(ed25519_path)));
  }
  return make_public_keys(ed_key, to_array<mldsa65::kPublicKeyBytes>(*ml));
}

Result<PubkeyDocument> parse_pubkey_document(std::string_view text) {
  std::string ed_b64;
  std::string ml_b64;
  std::string fingerprint;
  std::optional<std::string> classical;
  std::optional<std::string> pqc;
  if (Status st = json::check_signed_document(text); !st) return fail(std::move(st.error()));
  const Status read = json::read_document(text, [&](json::Reader& r) {
    return r.read_object({
        json::required("ed25519_pubkey_b64", ed_b64),
        json::required("ml_dsa_65_pubkey_b64", ml_b64),
        json::required("fingerprint_sha256", fingerprint),
        json::optional("algorithms",
                       [&](json::Reader& ar) {
                         return ar.read_object({json::optional("classical", classical),
                                                json::optional("pqc", pqc)});
                       }),
    });
  });
  if (!read) return fail(read.error());

  if (classical && *classical != kClassicalAlgorithm) {
    return fail(fmt::format("algorithms.classical is {}, expected {}", quoted(*classical), quoted(kClassicalAlgorithm)));
  }
  if (pqc && *pqc != kPqcAlgorithm) {
    return fail(fmt::format("algorithms.pqc is {}, expected {}", quoted(*pqc), quoted(kPqcAlgorithm)));
  }
  auto ed = decode_exact<ed25519::kPublicKeyBytes>("ed25519_pubkey_b64", ed_b64);
  if (!ed) return fail(std::move(ed.error()));
  auto ml = decode_exact<mldsa65::kPublicKeyBytes>("ml_dsa_65_pubkey_b64", ml_b64);
  if (!ml) return fail(std::move(ml.error()));
  if (ed25519::public_key_has_small_order(*ed)) return fail("Ed25519 public key is a point of small order");
  if (!ed25519::public_key_decodes(*ed)) return fail("Ed25519 public key is not a valid curve point");
  return PubkeyDocument{.keys = make_public_keys(*ed, *ml), .fingerprint_sha256 = std::move(fingerprint)};
}

Status check_hybrid_signature(const PublicKeys& keys, std::string_view message, std::string_view ed25519_name,
                              std::string_view ed25519_b64, std::string_view mldsa65_name,
                              std::string_view mldsa65_b64) {
  auto ed = decode_exact<ed25519::kSignatureBytes>(ed25519_name, ed25519_b64);
  if (!ed) return fail(std::move(ed.error()));
  auto ml = decode_exact<mldsa65::kSignatureBytes>(mldsa65_name, mldsa65_b64);
  if (!ml) return fail(std::move(ml.error()));

  const std::span<const std::uint8_t> m(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  if (auto verdict = verify_hybrid(keys.ed25519, keys.mldsa65, m, *ed, *ml); !verdict) {
    return fail(verdict.error().to_error());
  }
  return {};
}

Result<PublicKeys> read_pubkey_document(const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  if (!text) return fail(wrap(fmt::format("read pubkey document at {}", path_text(path)), std::move(text.error())));
  Result<PubkeyDocument> document = parse_pubkey_document(*text);
  if (!document) {
    return fail(wrap(fmt::format("parse pubkey document at {}", path_text(path)), std::move(document.error())));
  }
  if (document->fingerprint_sha256 != document->keys.fingerprint) {
    return fail(fmt::format("pubkey document fingerprint does not match its keys: document has {}, keys give {}",
                            printable(document->fingerprint_sha256), document->keys.fingerprint));
  }
  return std::move(document->keys);
}

}  // namespace novat
