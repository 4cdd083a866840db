// How the process's allocator keeps memory, set once at start-up before any thread.
//
// glibc's allocator gives each thread that contends for memory an arena of its own (up
// to eight per core) and raises its mmap and trim thresholds as large blocks come and
// go, so that after a burst of concurrent requests every arena keeps up to megabytes of
// free memory for good. BoundAllocator caps the arenas at eight and fixes both
// thresholds (mmap at 32 MiB, trim at 1 MiB), so that the free tops of the arenas are
// trimmed while pages and sample tables still reuse arena memory. Settings made
// through glibc's own environment (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_,
// MALLOC_TRIM_THRESHOLD_, GLIBC_TUNABLES) win: then this leaves them alone.
//
// Thread-safety: call once, before other threads start.
#pragma once

namespace moltrix {

void BoundAllocator();

}  // namespace moltrix
