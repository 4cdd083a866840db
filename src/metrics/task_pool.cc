/*
 * Hands each task to a parked thread or to a new detached one. A thread parks by listing a slot on
 * its own stack in the pool and sleeping until a task is put there; the pool's mutex guards both
 * list and slot.
 */
#include "metrics/task_pool.h"

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace moltrix::metrics {
namespace {

constexpr size_t kMaxIdle = 16;

// One pooled thread's mailbox: a task to run, or nothing while idle.
struct Slot {
  std::function<void()> task;  // guarded by Pool::mu
  std::condition_variable wake;
};

struct Pool {
  std::mutex mu;
  std::vector<Slot*> idle;  // guarded by mu
};

// The pools are never deleted, so threads still parked at process exit keep a valid mutex.
Pool& ThePool(PoolKind kind) {
  // They live as long as the process.
  static Pool* const collectors = new Pool();
  static Pool* const helpers = new Pool();
  return kind == PoolKind::kCollectors ? *collectors : *helpers;
}

void Serve(Pool& pool, std::function<void()> first) {
  Slot slot;
  std::function<void()> task = std::move(first);
  while (true) {
    // A task must not throw: an exception leaving the thread function terminates the process.
    task();
    // Frees the task's captures before locking and parking.
    task = nullptr;
    std::unique_lock lock(pool.mu);
    if (pool.idle.size() >= kMaxIdle) return;
    pool.idle.push_back(&slot);
    slot.wake.wait(lock, [&] { return slot.task != nullptr; });
    task = std::move(slot.task);
    slot.task = nullptr;
  }
}

}  // namespace

std::string StartPooledTask(std::function<void()> task, PoolKind kind) {
  Pool& pool = ThePool(kind);
  {
    std::lock_guard lock(pool.mu);
    if (!pool.idle.empty()) {
      // Unlisting the slot under the lock ensures it receives just one task per wait.
      Slot* slot = pool.idle.back();
      pool.idle.pop_back();
      slot->task = std::move(task);
      slot->wake.notify_one();
      return "";
    }
  }
  try {
    std::thread(Serve, std::ref(pool), std::move(task)).detach();
  } catch (const std::system_error& e) {
    return e.what();
  }
  return "";
}

std::string TaskGroup::Start(std::function<void()> task) {
  {
    // Counted before starting, since the task may finish before StartPooledTask returns.
    std::lock_guard lock(mu_);
    ++running_;
  }
  std::string failure = StartPooledTask(
      [this, task = std::move(task)] {
        task();
        std::lock_guard lock(mu_);
        // Notifying under the lock keeps a waiter from destroying the group meanwhile.
        if (--running_ == 0) done_.notify_all();
      },
      kind_);
  if (!failure.empty()) {
    std::lock_guard lock(mu_);
    --running_;
  }
  return failure;
}

void TaskGroup::Wait() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace moltrix::metrics
