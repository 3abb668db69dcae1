// The tree hash source of `sign` (--tree): the walk's input from the command
// line, and the line that reports the hashed tree.
#pragma once

#include "core/error.h"
#include "core/file_tree/file_tree.h"
#include "tool/cli/cli.h"

namespace novat {

// The walk --tree, --tree-include, --tree-exempt-dir, --tree-exempt-ext and
// --tree-extra-hashes-file of `sign` ask for.
[[nodiscard]] TreeInput tree_input(const cli::Sign& sign);

// Hashes the tree of tree_input(sign) and writes file_tree_summary() on
// standard error. Failures: those of hash_file_tree(), unchanged.
[[nodiscard]] Result<HashedTree> tree_source(const cli::Sign& sign);

}  // namespace novat
