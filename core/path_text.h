// Paths as text for messages. A path is whatever bytes the operating system
// gave; a message is UTF-8. Valid UTF-8 passes through unchanged, and every
// ill-formed piece becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace novat {

// `path` with each maximal ill-formed subsequence (the longest prefix of a
// well-formed sequence that cannot be completed, or else one stray byte)
// replaced by one U+FFFD, as the Unicode Standard recommends (section 3.9,
// "U+FFFD Substitution of Maximal Subparts"). Surrogate code points encoded in
// UTF-8 (ED A0..BF ..) and overlong forms count as ill-formed. Cannot fail.
[[nodiscard]] std::string path_text(std::string_view path);

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace novat
