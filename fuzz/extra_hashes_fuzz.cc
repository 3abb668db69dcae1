// Fuzzes the tree hasher's extra-hashes file: the input bytes are written to
// a scratch file named as the extra-hashes file, with a tree root that
// does not exist. The file is read and parsed before the walk starts, so each
// run either reports the file's fault or reaches the missing root, and never
// crashes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/file_tree/file_tree.h"
#include "fuzz/fuzz_check.h"

using novat::fuzz::check;

namespace {

// Kept for the whole process (never destroyed) so that the exit handler that
// removes the file can still read it.
const std::string& scratch_path() {
  static const std::string* const path = [] {
    const char* dir = std::getenv("TMPDIR");
    auto* p = new std::string(std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                              "/novat-extra-hashes-fuzz-" + std::to_string(::getpid()) + ".json");
    std::atexit([] { ::unlink(scratch_path().c_str()); });
    return p;
  }();
  return *path;
}

void write_scratch(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(scratch_path().c_str(), "wb");
  check(file != nullptr);
  check(size == 0 || std::fwrite(data, 1, size, file) == size);
  check(std::fclose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_scratch(data, size);
  novat::TreeInput input;
  input.root = "/nonexistent/novat-extra-hashes-fuzz-root";
  input.extra_hashes_file = scratch_path();
  auto outcome = novat::hash_file_tree(input);
  check(!outcome.has_value());
  const std::string& message = outcome.error().message();
  check(message.starts_with("parse extra hashes JSON at ") || message.starts_with("read extra hashes file at ") ||
        message.starts_with("walk_file_tree: "));
  return 0;
}
