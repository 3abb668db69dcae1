// Whether this test program is built with AddressSanitizer, whose own memory
// use hides the tool's peak and whose shadow map needs more address space
// than a tight limit leaves.
#pragma once

namespace novat::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace novat::testing
