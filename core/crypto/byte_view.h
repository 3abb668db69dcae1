// A text seen as the bytes that hashing, signing and Base64 take.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace novat {

// The bytes of `text`, not copied: valid as long as `text` is.
[[nodiscard]] inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace novat
