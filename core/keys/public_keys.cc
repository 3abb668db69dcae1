#include "core/keys/public_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/io/whole_file.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/text/display.h"

namespace novat {
namespace {

Result<std::string> read_key_file(const std::string& path) {
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return fail(wrap(fmt::format("read key at {}", display::path(path)), std::move(bytes.error())));
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> to_array(std::string_view bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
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
    return fail(fmt::format("key files look swapped: {} holds {} bytes and {} holds {}", display::path(ed25519_path),
                            ed->size(), display::path(mldsa65_path), ml->size()));
  }
  if (ed->size() != ed25519::kPublicKeyBytes) {
    return fail(fmt::format("Ed25519 public key at {} must be {} bytes, got {}", display::path(ed25519_path),
                            ed25519::kPublicKeyBytes, ed->size()));
  }
  if (ml->size() != mldsa65::kPublicKeyBytes) {
    return fail(fmt::format("ML-DSA-65 public key at {} must be {} bytes, got {}", display::path(mldsa65_path),
                            mldsa65::kPublicKeyBytes, ml->size()));
  }
  const auto ed_key = to_array<ed25519::kPublicKeyBytes>(*ed);
  if (ed25519::public_key_has_small_order(ed_key)) {
    return fail(fmt::format("Ed25519 public key at {} is a point of small order", display::path(ed25519_path)));
  }
  if (!ed25519::public_key_decodes(ed_key)) {
    return fail(fmt::format("Ed25519 public key at {} is not a valid curve point", display::path(ed25519_path)));
  }
  return make_public_keys(ed_key, to_array<mldsa65::kPublicKeyBytes>(*ml));
}

}  // namespace novat
