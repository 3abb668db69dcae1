// JSON reader and sorted-compact writer throughput on a generated ~50 MB
// document shaped like a function manifest (200,000 entries under
// "functions"), with OpenSSL SHA-256 over the same bytes as the yardstick.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace {

using novat::json::Writer;

// Count of entries under "functions"; with the per-entry strings below, it sets the document at
// roughly 50 MB.
constexpr int kEntries = 200'000;

// A deterministic stream of hex digits.
std::string hex_run(std::uint64_t& state, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Advances the caller's state by one linear congruential step per digit, so one starting state
    // always yields the same digits and successive calls continue one sequence.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Takes bits 59 to 62 of the state as an index from 0 to 15 into the digit table.
    s.push_back(kHex[(state >> 59) & 0xF]);
  }
  return s;
}

const std::string& document() {
  // Built once, on the first call, and shared by all four benchmarks; each calls document() before
  // its timed loop, so generation is never timed.
  static const std::string doc = [] {
    // A fixed seed keeps the document, and so every byte count, the same from run to run.
    std::uint64_t state = 1;
    Writer w(Writer::Style::kPretty);
    w.begin_object();
    w.key("version").string("1.0");
    w.key("target").string("x86_64-unknown-linux-gnu");
    w.key("binary_hash").string("sha256:" + hex_run(state, 64));
    w.key("binary_version").string("13.1.0");
    w.key("generated_at").string("2026-12-12T09:26:53.589793238+00:00");
    w.key("functions").begin_object();
    std::uint64_t offset = 0x401000;
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = fmt::format("engine::module_{}::function_{}", i % 97, i);
      // Uses the state left by the previous hex_run, giving sizes from 16 to 4015, so offsets grow
      // by at least 16 per entry.
      const std::uint64_t size = 16 + (state % 4000);
      // Keys are offsets as 16 zero-padded lowercase hex digits, so byte order matches numeric
      // order and the keys arrive already ascending.
      w.key(fmt::format("{:016x}", offset));
      w.begin_object();
      w.key("name").string(name);
      w.key("offset").u64(offset);
      w.key("size").u64(size);
      w.key("hash").string("sha256:" + hex_run(state, 64));
      w.key("first_bytes").string(hex_run(state, 40));
      w.end_object();
      offset += size;
    }
    w.end_object();
    w.key("manifest_hash").string("sha256:" + hex_run(state, 64));
    w.key("metadata").begin_object();
    w.key("exec_segment_vaddr").u64(0x400000);
    w.key("text_section_vaddr").u64(0x401000);
    w.key("text_section_offset").u64(0x1000);
    w.end_object();
    w.end_object();
    return std::move(w).take();
  }();
  return doc;
}

void BM_Sha256(benchmark::State& state) {
  const std::string& doc = document();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_Parse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = novat::json::parse(doc);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
    // Dropping the tree is not part of reading it.
    state.PauseTiming();
    // Assigning an empty Value frees the parsed tree while the timer is paused, rather than when v
    // goes out of scope at the end of the timed iteration.
    v = novat::json::Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_WriteSortedCompact(benchmark::State& state) {
  const std::string& doc = document();
  // Parsed once, outside the loop, so that only writing is timed.
  const auto v = novat::json::parse(doc).value();
  for (auto _ : state) {
    std::string out = novat::json::sorted_compact_json(v);
    benchmark::DoNotOptimize(out);
  }
  // Throughput is reckoned on the input document's size, not on the length of the compact output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// The same, writing into a buffer kept from the previous round: the difference
// to the above is the cost of fresh output memory (page faults).
void BM_WriteSortedCompactReusedBuffer(benchmark::State& state) {
  const std::string& doc = document();
  const auto v = novat::json::parse(doc).value();
  std::string out;
  for (auto _ : state) {
    // Emptied each round so output restarts at zero length, while the same string object carries
    // over from earlier rounds.
    out.clear();
    novat::json::write_sorted_compact(out, v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSortedCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSortedCompactReusedBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
