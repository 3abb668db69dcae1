// Hexadecimal text for bytes: written in lower case, read in either case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace novat {

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
// The same digits written into `out`, which holds exactly two per byte.
void hex_encode_to(std::span<const std::uint8_t> bytes, std::span<char> out);

// The bytes of `text`, two digits each, upper or lower case. Fails on an odd
// number of digits or any character that is not a hexadecimal digit.
[[nodiscard]] Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace novat
