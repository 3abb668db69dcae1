// What every fuzz target shares: the input seen as text, and a property check
// that stops the run, so that libFuzzer reports the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace novat::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace novat::fuzz
