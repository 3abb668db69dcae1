// String similarity for "did you mean" suggestions on mistyped option and
// subcommand names: the Jaro-Winkler measure (Jaro's matching-character
// similarity, boosted for a common prefix of up to four characters).
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace novat::cli {

// Jaro-Winkler similarity of `a` and `b` in [0, 1]: 1 for equal strings
// (including two empty ones), 0 when no characters match.
[[nodiscard]] double jaro_winkler(std::string_view a, std::string_view b);

// The candidate most similar to `input`, when its similarity reaches
// kSuggestionThreshold; the first of equally similar candidates wins.
[[nodiscard]] std::optional<std::string_view> closest_match(std::string_view input,
                                                            std::span<const std::string_view> candidates);

inline constexpr double kSuggestionThreshold = 0.8;

}  // namespace novat::cli
