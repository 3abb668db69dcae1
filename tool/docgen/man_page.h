// The manual page novat-build-sign(1), written in the man macros from the
// program's command table, so that it lists exactly the subcommands, options,
// value names, defaults, conflicts and requirements that --help shows.
//
// Sections: NAME, SYNOPSIS, DESCRIPTION, OPTIONS (the top-level ones),
// COMMANDS (one subsection per subcommand: synopsis, about, options and their
// rules), EXIT STATUS, ENVIRONMENT, FILES, EXAMPLES.
#pragma once

#include <string>

#include "tool/cli/option_table.h"

namespace novat::docgen {

// The whole page as roff source (groff_man(7)), ASCII only.
[[nodiscard]] std::string man_page(const cli::ProgramSpec& program);

}  // namespace novat::docgen
