#include "tool/verify/verify_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/io/whole_file.h"
#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/text/path_text.h"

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

}  // namespace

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

namespace {

// Decodes the two signatures, then has `verify` check them.
template <typename Verify>
Status check_decoded(std::string_view ed25519_name, std::string_view ed25519_b64, std::string_view mldsa65_name,
                     std::string_view mldsa65_b64, Verify&& verify) {
  auto ed = base64_decode_exact<ed25519::kSignatureBytes>(ed25519_name, ed25519_b64);
  if (!ed) return fail(std::move(ed.error()));
  auto ml = base64_decode_exact<mldsa65::kSignatureBytes>(mldsa65_name, mldsa65_b64);
  if (!ml) return fail(std::move(ml.error()));
  if (auto verdict = verify(std::span<const std::uint8_t>(*ed), std::span<const std::uint8_t>(*ml)); !verdict) {
    return fail(verdict.error().to_error());
  }
  return {};
}

}  // namespace

Status check_hybrid_signature(const PublicKeys& keys, std::string_view message, std::string_view ed25519_name,
                              std::string_view ed25519_b64, std::string_view mldsa65_name,
                              std::string_view mldsa65_b64) {
  const std::span<const std::uint8_t> m(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  return check_decoded(ed25519_name, ed25519_b64, mldsa65_name, mldsa65_b64, [&](auto ed, auto ml) {
    return verify_hybrid(keys.ed25519, keys.mldsa65, m, ed, ml);
  });
}

Status check_hybrid_signature_in_place(const PublicKeys& keys, std::string& message, std::string_view ed25519_name,
                                       std::string_view ed25519_b64, std::string_view mldsa65_name,
                                       std::string_view mldsa65_b64) {
  return check_decoded(ed25519_name, ed25519_b64, mldsa65_name, mldsa65_b64, [&](auto ed, auto ml) {
    return verify_hybrid_in_place(keys.ed25519, keys.mldsa65, message, ed, ml);
  });
}

}  // namespace novat
