// Threads for handlers that block (a metrics request waits for the database through
// two scrape passes), kept apart from the few threads that serve the connections.
//
// A job never waits for another: an idle thread takes it, or a new thread starts for
// it. A thread that has been idle for `keep_idle` ends, so the number of threads
// follows the number of requests running at once.
//
// Thread-safety: Run may be called from any thread. The destructor waits until every
// job has finished and every thread has ended; no job may call Run after that began.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/status.h"

namespace moltrix::http::internal {

class HandlerThreads {
 public:
  explicit HandlerThreads(std::chrono::milliseconds keep_idle = std::chrono::seconds(60));
  ~HandlerThreads();
  HandlerThreads(const HandlerThreads&) = delete;
  HandlerThreads& operator=(const HandlerThreads&) = delete;

  // Runs `job` on a thread of the pool. Fails (and drops the job unrun) only when no
  // thread could be started, as when the system's thread limit is reached.
  Status Run(std::function<void()> job);

 private:
  void Main();

  const std::chrono::milliseconds keep_idle_;
  std::mutex mu_;
  std::condition_variable work_;   // a job was queued, or the pool is closing
  std::condition_variable ended_;  // a thread ended
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace moltrix::http::internal
