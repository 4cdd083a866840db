// Gives the heap's free memory back to the system once metrics requests have stopped.
//
// A request builds its samples, families and page in the allocator's per-thread arenas;
// after a burst of concurrent requests those arenas would keep their free memory for
// ever. Each request holds an IdleTrim while it runs. When the last running one ends, a
// helper thread (started with the first request, idle otherwise) waits a short while,
// so that the answers just made have been sent and freed, and then, if no request has
// begun meanwhile, returns the free pages of every arena to the system (malloc_trim).
// Under requests that always overlap nothing is trimmed until a quiet moment.
//
// Thread-safety: any number of IdleTrim objects on any threads.
#pragma once

namespace moltrix::http {

class IdleTrim {
 public:
  IdleTrim();
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;
};

}  // namespace moltrix::http
