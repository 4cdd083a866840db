#include "http/idle_trim.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace moltrix::http {
namespace {

// How long after the last request the trim waits: long enough for its answer to have
// gone out, short enough that memory comes back within seconds.
constexpr auto kQuiet = std::chrono::milliseconds(500);

struct Trimmer {
  std::mutex mu;
  std::condition_variable changed;
  int running = 0;          // requests holding an IdleTrim; guarded by mu
  std::uint64_t ended = 0;  // requests ended so far; guarded by mu
  std::uint64_t trimmed_at = 0;
  bool started = false;

  void Loop() {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return running == 0 && ended != trimmed_at; });
      const std::uint64_t seen = ended;
      // Quiet for kQuiet: no request began or ended meanwhile.
      if (changed.wait_for(lock, kQuiet, [&] { return running != 0 || ended != seen; })) continue;
      trimmed_at = seen;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }
};

Trimmer& TheTrimmer() {
  // Never destroyed: its thread runs until the process ends.
  static Trimmer* const t = new Trimmer();
  return *t;
}

}  // namespace

IdleTrim::IdleTrim() {
  Trimmer& t = TheTrimmer();
  std::lock_guard lock(t.mu);
  ++t.running;
  if (!t.started) {
    t.started = true;
    try {
      std::thread([&t] { t.Loop(); }).detach();
    } catch (const std::exception&) {
      // No thread to be had: memory is simply not handed back.
    }
  }
}

IdleTrim::~IdleTrim() {
  Trimmer& t = TheTrimmer();
  {
    std::lock_guard lock(t.mu);
    --t.running;
    ++t.ended;
  }
  t.changed.notify_all();
}

}  // namespace moltrix::http
