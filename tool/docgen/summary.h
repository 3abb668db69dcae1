// Short forms of the command table's help texts, for lists where a whole
// paragraph does not fit: the command overview of the manual page and the
// descriptions zsh and fish show beside a candidate.
#pragma once

#include <string_view>

namespace novat::docgen {

// The first sentence of a help text (up to the first ". "), without its final
// full stop.
[[nodiscard]] inline std::string_view first_sentence(std::string_view help) {
  std::string_view sentence = help.substr(0, help.find(". "));
  if (sentence.ends_with('.')) sentence.remove_suffix(1);
  return sentence;
}

}  // namespace novat::docgen
