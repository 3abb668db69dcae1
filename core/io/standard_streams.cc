#include "core/io/standard_streams.h"

#include <unistd.h>

#include "core/io/fd.h"

namespace novat::io {

Status write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

}  // namespace novat::io
