/*
 * Scores how alike two strings are with the Jaro-Winkler measure and picks the closest candidate
 * name. jaro counts characters that match inside a sliding window and how many of them come in a
 * different order. jaro_winkler raises that score for a shared prefix, and closest_match ranks
 * candidates by it against kSuggestionThreshold.
 */
#include "tool/cli/similarity.h"

#include <algorithm>
#include <vector>

namespace novat::cli {
namespace {

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match when equal and no further apart than this window.
  const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of b is matched at most once, and a[i] takes the first free equal character
      // in its window, so the matching is greedy from the left.
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  // Half the number of matched characters that appear in a different order.
  std::size_t out_of_order = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(out_of_order) / 2.0;
  // Worked example: MARTHA and MARHTA give window 2, six matches and two out-of-order pairs (T/H,
  // H/T), so t = 1 and the score is (1 + 1 + 5/6) / 3 ≈ 0.9444.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

}  // namespace

double jaro_winkler(std::string_view a, std::string_view b) {
  const double j = jaro(a, b);
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  // Each shared leading character, up to four, closes 10% of the gap to 1: MARTHA/MARHTA share
  // MAR, giving 0.9444 + 0.3 × 0.0556 ≈ 0.9611.
  return j + static_cast<double>(prefix) * 0.1 * (1.0 - j);
}

std::optional<std::string_view> closest_match(std::string_view input, std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  double best_score = kSuggestionThreshold;
  for (std::string_view candidate : candidates) {
    const double score = jaro_winkler(input, candidate);
    // best_score starts at the threshold, so the first candidate reaching it is taken and later
    // ones replace it only when strictly higher; ties keep the earlier candidate, and no
    // candidates give nullopt.
    if (score > best_score || (!best && score >= best_score)) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

}  // namespace novat::cli
