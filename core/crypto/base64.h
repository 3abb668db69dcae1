// Standard Base64 (RFC 4648 section 4): alphabet A-Z a-z 0-9 + /, "=" padding,
// no line breaks. Every key and signature that travels in JSON or is printed
// uses this form: 32 bytes become 44 characters, 64 bytes 88, 1952 bytes 2604
// and 3309 bytes 4412.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"

namespace novat {

// The padded Base64 text of `bytes` (4 characters per started group of 3 bytes).
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes padded standard Base64 strictly: the length must be a multiple of 4,
// every character must be in the alphabet, "=" may only end the text (one or
// two of them), and the unused low bits before the padding must be zero, so
// that every byte string has exactly one accepted text. Whitespace, line
// breaks and the URL-safe alphabet are refused. The error names the offending
// offset.
[[nodiscard]] Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// base64_decode() of the text of the field `name`, which must give exactly N
// bytes (a key or a signature). Failures: "<name> is not valid Base64" over
// the decoder's fault; "<name> must decode to <N> bytes, got <n>".
template <std::size_t N>
[[nodiscard]] Result<std::array<std::uint8_t, N>> base64_decode_exact(std::string_view name, std::string_view text) {
  Result<std::vector<std::uint8_t>> bytes = base64_decode(text);
  if (!bytes) return fail(wrap(fmt::format("{} is not valid Base64", name), std::move(bytes.error())));
  if (bytes->size() != N) return fail(fmt::format("{} must decode to {} bytes, got {}", name, N, bytes->size()));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace novat
