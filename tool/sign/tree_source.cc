/*
 * Turns the tree options of sign into a walk and hashes the tree, printing its summary only on
 * success.
 */
#include "tool/sign/tree_source.h"

#include <utility>

#include "core/io/standard_streams.h"

namespace novat {

TreeInput tree_input(const cli::Sign& sign) {
  TreeInput input;
  // Without --tree the root is empty.
  input.root = sign.tree.value_or(std::string());
  input.include = sign.tree_include;
  input.exempt_dirs = sign.tree_exempt_dir;
  input.exempt_extensions = sign.tree_exempt_ext;
  input.extra_hashes_file = sign.tree_extra_hashes_file;
  return input;
}

Result<HashedTree> tree_source(const cli::Sign& sign) {
  const TreeInput input = tree_input(sign);
  Result<HashedTree> outcome = hash_file_tree(input);
  if (outcome) io::write_stderr(file_tree_summary(input.root, *outcome));
  return outcome;
}

}  // namespace novat
