// The one place where running out of memory turns into an error value. Code
// below it may allocate freely and let std::bad_alloc rise; a reader, writer
// or signer that must report an allocation failure runs its body through
// guarded(), and the entry runs every command through it as a last resort.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/error.h"

namespace novat {

// The one message of every allocation failure.
inline constexpr std::string_view kOutOfMemory = "out of memory";

// What a library throws when it refuses a step that cannot fail for any input
// (OpenSSL refusing to go on with a digest or a big-number step): the
// library's own report, which guarded() turns into an error like any other.
class LibraryRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `body`, which returns a Result or a Status, and returns what it
// returns; running out of memory inside it becomes the error "out of memory",
// and a LibraryRefusal the error of its report. Anything else passes.
template <typename Body>
[[nodiscard]] auto guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(std::string(kOutOfMemory));  // short enough to need no allocation
  } catch (const LibraryRefusal& refusal) {
    return fail(refusal.what());
  }
}

}  // namespace novat
