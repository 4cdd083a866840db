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
// Thread-safety: Start may be called from any thread, also from within a task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace moltrix::metrics {

std::string StartPooledTask(std::function<void()> task);

// Waits for the tasks it started. Not copyable; Wait() (or the destructor) returns once
// every task started through it has returned.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Like StartPooledTask; counts the task in this group when it could be started.
  std::string Start(std::function<void()> task);
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable done_;
  size_t running_ = 0;  // guarded by mu_
};

}  // namespace moltrix::metrics
