#include "base/allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace moltrix {
namespace {

// Few enough arenas that their leftovers stay small, enough that a burst of concurrent
// requests does not queue on their locks.
constexpr int kArenas = 8;
// glibc's own ceiling for the mmap threshold on 64-bit systems: blocks below it reuse
// arena memory rather than faulting in fresh pages each time.
constexpr int kMmapThreshold = 32 * 1024 * 1024;
// Free memory beyond this at the top of an arena goes back to the system.
constexpr int kTrimThreshold = 1024 * 1024;

bool Set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

void BoundAllocator() {
  if (Set("GLIBC_TUNABLES")) return;
  if (!Set("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, kArenas);
  if (!Set("MALLOC_MMAP_THRESHOLD_")) ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  if (!Set("MALLOC_TRIM_THRESHOLD_")) ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace moltrix
