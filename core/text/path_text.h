// Paths as text for messages. A path is whatever bytes the operating system
// gave; a message is UTF-8. Valid UTF-8 passes through unchanged, and every
// ill-formed piece becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace novat {

// `path` with each maximal ill-formed subsequence (the longest prefix of a
// well-formed sequence that cannot be completed, or else one stray byte)
// replaced by one U+FFFD, as utf8::lossy() shows any text from outside.
// Surrogate code points encoded in UTF-8 (ED A0..BF ..) and overlong forms
// count as ill-formed. Cannot fail.
[[nodiscard]] std::string path_text(std::string_view path);

// `bytes` for a message in which two different byte strings must never look
// alike, and nothing reaches the terminal as a control: well-formed UTF-8 is
// kept, except that a backslash is doubled and every control character
// (U+0000..U+001F, U+007F..U+009F) is written "\u00xx"; each byte of an
// ill-formed subpart is written "\xhh". Cannot fail.
[[nodiscard]] std::string escaped_text(std::string_view bytes);

}  // namespace novat
