#include <malloc.h>

#include "tool/entry.h"

int main(int argc, char** argv) {
  // Blocks of 4 MiB and more (input files, JSON texts, the written manifest)
  // are mapped on their own and go back to the system as soon as they are
  // freed. Without a fixed threshold the allocator raises it after the first
  // such block is freed, and the next ones of that size stay in the heap
  // after use, adding up to the peak.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  return novat::run_entry(argc, argv);
}
