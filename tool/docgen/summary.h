// Short forms of the command table's help texts, for lists where a whole
// paragraph does not fit: the command overview of the manual page and the
// descriptions zsh and fish show beside a candidate.
#pragma once

#include <cstddef>
#include <string_view>

namespace novat::docgen {

// The first sentence of a help text, without its final full stop: up to the
// first ". " outside parentheses, so that "(e.g. `x`)" does not end it.
[[nodiscard]] inline std::string_view first_sentence(std::string_view help) {
  int depth = 0;
  std::size_t end = help.size();
  for (std::size_t i = 0; i < help.size(); ++i) {
    if (help[i] == '(') ++depth;
    if (help[i] == ')' && depth > 0) --depth;
    if (depth == 0 && help.substr(i).starts_with(". ")) {
      end = i;
      break;
    }
  }
  std::string_view sentence = help.substr(0, end);
  if (sentence.ends_with('.')) sentence.remove_suffix(1);
  return sentence;
}

}  // namespace novat::docgen
