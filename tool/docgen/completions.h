// Shell completion scripts for bash, zsh and fish, written from the program's
// command table: subcommand names with their abouts, every option of every
// subcommand, and what to offer for a value (files for path options,
// directories for directory options, nothing for free text).
//
// Where each shell looks for them:
//   bash  share/bash-completion/completions/<program>   (completion function
//         _<program with "-" as "_">, registered with `complete -F`)
//   zsh   share/zsh/site-functions/_<program>           (#compdef file; the
//         package, prefix /usr: share/zsh/vendor-completions/)
//   fish  share/fish/vendor_completions.d/<program>.fish
#pragma once

#include <string>
#include <string_view>

#include "tool/cli/option_table.h"

namespace novat::docgen {

[[nodiscard]] std::string bash_completion(const cli::ProgramSpec& program);
[[nodiscard]] std::string zsh_completion(const cli::ProgramSpec& program);
[[nodiscard]] std::string fish_completion(const cli::ProgramSpec& program);

}  // namespace novat::docgen
