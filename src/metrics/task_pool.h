// Threads for the short tasks of registering and gathering (Describe and Collect calls),
// kept between requests so that a request does not pay for starting them.
//
// Start(task) runs `task` on an idle thread of the pool, or on a new one when none is
// idle; when no thread can be had it returns why (the system's text) and does not run
// the task; "" means started. The
// caller waits for its own tasks to finish (a TaskGroup does that), so no task outlives
// the request that started it; only idle threads remain, at most kMaxIdle of them, and
// a thread that finds the pool full when its task ends ends too.
//
// Two pools: one for the calls into collectors, which allocate the samples, and one for
// helpers (sorting, compressing). Keeping the collector calls on their own few threads
// keeps the sample memory in few of the allocator's per-thread arenas, so what one
// gathering frees the next one reuses instead of it piling up in many arenas.
//
// Thread-safety: Start may be called from any thread, also from within a task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace moltrix::metrics {

enum class PoolKind { kCollectors, kHelpers };

std::string StartPooledTask(std::function<void()> task, PoolKind kind = PoolKind::kCollectors);

// Waits for the tasks it started. Not copyable; Wait() (or the destructor) returns once
// every task started through it has returned.
class TaskGroup {
 public:
  explicit TaskGroup(PoolKind kind = PoolKind::kCollectors) : kind_(kind) {}
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Like StartPooledTask; counts the task in this group when it could be started.
  std::string Start(std::function<void()> task);
  void Wait();

 private:
  const PoolKind kind_;
  std::mutex mu_;
  std::condition_variable done_;
  size_t running_ = 0;  // guarded by mu_
};

}  // namespace moltrix::metrics
