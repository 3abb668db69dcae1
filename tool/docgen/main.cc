// novat-docgen OUTPUT_DIR: writes the manual page and the bash, zsh and fish
// completions of novat-build-sign, generated from its command table, into
// OUTPUT_DIR (which must exist). Run by the build; not installed.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "tool/cli/command_line.h"
#include "tool/docgen/completions.h"
#include "tool/docgen/man_page.h"

namespace {

bool write_text(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (out) return true;
  std::fprintf(stderr, "novat-docgen: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: novat-docgen OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const novat::cli::ProgramSpec& program = novat::cli::command_table();
  const std::string name(program.name);
  const bool ok = write_text(dir + "/" + name + ".1", novat::docgen::man_page(program)) &&
                  write_text(dir + "/" + name + ".bash", novat::docgen::bash_completion(program)) &&
                  write_text(dir + "/_" + name, novat::docgen::zsh_completion(program)) &&
                  write_text(dir + "/" + name + ".fish", novat::docgen::fish_completion(program));
  return ok ? 0 : 1;
}
