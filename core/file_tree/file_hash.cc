#include "core/file_tree/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/hex.h"
#include "core/file_tree/hash_meter.h"
#include "core/helper_threads.h"
#include "core/crypto/hash_text.h"
#include "core/io/bounded_read.h"
#include "core/io/fd.h"
#include "core/text/display.h"

namespace novat {
namespace {

// Chunks read ahead of the hashing: memory use is kReadAheadSlots *
// kFileHashChunkBytes whatever the file's size.
constexpr std::size_t kReadAheadSlots = 4;

}  // namespace

Result<Sha256Digest> sha256_descriptor(int fd, Sha256& hash, std::span<std::uint8_t> buffer,
                                       std::optional<std::uint64_t> size_hint) {
  std::uint64_t total = 0;
  for (;;) {
    Result<std::size_t> got = io::read_some(fd, buffer);
    if (!got) {
      (void)hash.finish();  // start over clean for the next file
      return fail(std::move(got.error()));
    }
    if (*got == 0) return hash.finish();
    hash.update(buffer.first(*got));
    progress_add_bytes(*got);
    total += *got;
    if (*got < buffer.size() && size_hint == total) return hash.finish();
  }
}

Result<Sha256Digest> sha256_file(const std::string& path) {
  Result<io::Fd> fd = io::open_file(path, O_RDONLY);
  if (!fd) return fail(std::move(fd.error()));
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // The size lets a progress display say how much is left; a pipe has none.
  if (struct stat st {}; ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode)) {
    progress_expect_bytes(static_cast<std::uint64_t>(st.st_size));
  }

  struct Slot {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kFileHashChunkBytes);
    Result<std::size_t> got = 0;  // 0 or a failure: nothing follows
  };
  std::array<Slot, kReadAheadSlots> slots;
  std::counting_semaphore<kReadAheadSlots> empty(kReadAheadSlots);
  std::counting_semaphore<kReadAheadSlots> filled(0);
  const auto last = [](const Slot& slot) { return !slot.got || *slot.got == 0; };

  // The reader. When no thread can be started for it, the same reads are
  // made on this thread, one slot at a time, before each is hashed.
  const auto read_slot = [&](Slot& slot) { slot.got = io::read_some(fd->get(), slot.bytes); };
  std::optional<std::jthread> reader = try_start_thread([&] {
    for (std::size_t i = 0;; i = (i + 1) % kReadAheadSlots) {
      empty.acquire();
      read_slot(slots[i]);
      filled.release();
      if (last(slots[i])) return;
    }
  });

  Sha256 hash;
  Status outcome;
  for (std::size_t i = 0;; i = (i + 1) % kReadAheadSlots) {
    if (reader) {
      filled.acquire();
    } else {
      read_slot(slots[i]);
    }
    Slot& slot = slots[i];
    if (last(slot)) {
      if (!slot.got) outcome = fail(std::move(slot.got.error()));
      break;
    }
    hash.update(std::span<const std::uint8_t>(slot.bytes.data(), *slot.got));
    progress_add_bytes(*slot.got);
    if (reader) empty.release();
  }
  reader.reset();  // joins
  if (!outcome) return fail(std::move(outcome.error()));
  return hash.finish();
}

Result<std::string> hash_binary_file(const std::string& path) {
  Result<Sha256Digest> digest = sha256_file(path);
  progress_add_file();
  progress_done();
  if (!digest) return fail(wrap(fmt::format("read binary at {}", display::path(path)), std::move(digest.error())));
  return sha256_text(*digest);
}

}  // namespace novat
