#include "core/file_tree/parallel_hasher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/file_tree/file_hash.h"
#include "core/file_tree/hash_meter.h"
#include "core/helper_threads.h"

namespace novat {
namespace {

// Read size per call when hashing; each hashing thread owns one such buffer.
constexpr std::size_t kHashChunkBytes = 128 * 1024;
// Files queued for hashing and not yet taken by a thread. Each holds its
// directory's descriptor; beyond this many the walk hashes one itself.
constexpr std::size_t kMaxQueuedFiles = 256;

// The file found by the walk was no longer a regular file when opened (a
// symbolic link, a directory, a FIFO or a device had taken its place).
Error replaced() { return Error("no longer a regular file (replaced during the walk)"); }

// Hashes the file `name` in the directory `dir` through `hash` with `buffer`.
Result<Sha256Digest> hash_file(const io::Fd& dir, const char* name, Sha256& hash, std::vector<std::uint8_t>& buffer) {
  // O_NONBLOCK changes nothing for a regular file; it keeps a FIFO put in the
  // file's place from blocking the open.
  std::expected<io::Fd, int> file = io::open_at(dir.get(), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!file) return fail(file.error() == ELOOP ? replaced() : os_error(file.error()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(replaced());
  Result<Sha256Digest> digest =
      sha256_descriptor(file->get(), hash, buffer, static_cast<std::uint64_t>(st.st_size));
  if (digest) progress_add_file();
  return digest;
}

}  // namespace

ParallelHasher::ParallelHasher(std::size_t helper_threads)
    : own_buffer_(kHashChunkBytes), threads_(start_threads(helper_threads, [this] { work(); })) {}

ParallelHasher::~ParallelHasher() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  ready_.notify_all();
}

void ParallelHasher::add(SharedDir dir, std::string_view name, Sha256Digest* digest) {
  std::optional<Job> overflow;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Job{std::move(dir), std::string(name), digest});
    if (queue_.size() > kMaxQueuedFiles) {
      overflow.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  if (overflow) {
    run(*overflow, own_hash_, own_buffer_);
  } else {
    ready_.notify_one();
  }
}

void ParallelHasher::finish() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
  while (std::optional<Job> job = take()) run(*job, own_hash_, own_buffer_);
  threads_.clear();  // joins
  if (thrown_) std::rethrow_exception(thrown_);
}

void ParallelHasher::run(Job& job, Sha256& hash, std::vector<std::uint8_t>& buffer) {
  Result<Sha256Digest> digest = hash_file(*job.dir, job.name.c_str(), hash, buffer);
  if (digest) {
    *job.digest = *digest;
    return;
  }
  std::lock_guard lock(mu_);
  failures_.insert_or_assign(job.digest, std::move(digest.error()));
}

const Error* ParallelHasher::failure(const Sha256Digest* digest) const {
  const auto it = failures_.find(digest);
  return it == failures_.end() ? nullptr : &it->second;
}

std::optional<ParallelHasher::Job> ParallelHasher::take() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return stopped_ || closed_ || !queue_.empty(); });
  if (stopped_ || queue_.empty()) return std::nullopt;
  Job job = std::move(queue_.front());
  queue_.pop_front();
  return job;
}

void ParallelHasher::work() {
  try {
    Sha256 hash;
    std::vector<std::uint8_t> buffer(kHashChunkBytes);
    while (std::optional<Job> job = take()) run(*job, hash, buffer);
  } catch (...) {
    std::lock_guard lock(mu_);
    if (!thrown_) thrown_ = std::current_exception();
    stopped_ = true;
    ready_.notify_all();
  }
}

}  // namespace novat
