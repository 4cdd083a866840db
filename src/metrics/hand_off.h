// A hand-over between many writer threads and one reader thread, with a fixed room.
//
// Send blocks while the room is full; with a room of 0 it blocks until the reader has
// taken the item (a rendezvous). The reader takes everything waiting at once with
// Take(), which blocks until an item arrives or every writer has signed off; it returns
// false once all writers are done and nothing is left. Writers sign on with AddWriter()
// before they start and off with WriterDone() when they have sent their last item, so
// the reader knows when to stop; the reader must keep taking until then, which is what
// keeps blocked writers from deadlocking.
//
// To save wake-ups, a sleeping reader is woken when the room is half full, when a
// writer has to wait, when a rendezvous item arrives and when the last writer signs
// off — never later than a writer would block, so no writer waits on a sleeping reader.
// Before either side goes to sleep it watches the counters for a few microseconds:
// across threads on different cores, a rendezvous then costs no sleep and wake-up.
//
// Thread-safety: Send/AddWriter/WriterDone from any thread; Take from one thread only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace moltrix::metrics {

template <typename T>
class HandOff {
 public:
  explicit HandOff(size_t room) : room_(room), wake_at_(std::max<size_t>(room / 2, 1)) {
    queue_.reserve(std::max<size_t>(room, 1));
  }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  void AddWriter() {
    std::lock_guard lock(mu_);
    ++writers_;
  }

  void WriterDone() {
    std::lock_guard lock(mu_);
    if (--writers_ == 0) WakeReader();
  }

  void Send(T item) {
    std::unique_lock lock(mu_);
    const size_t limit = std::max<size_t>(room_, 1);
    while (queue_.size() >= limit) {
      WakeReader();
      ++writers_waiting_;
      not_full_.wait(lock);
      --writers_waiting_;
    }
    queue_.push_back(std::move(item));
    const unsigned long long ticket = sent_.load(std::memory_order_relaxed) + 1;
    sent_.store(ticket, std::memory_order_release);
    if (queue_.size() >= wake_at_ || room_ == 0) WakeReader();
    if (room_ == 0) {
      if (taken_.load(std::memory_order_relaxed) >= ticket) return;
      lock.unlock();
      SpinUntil([&] { return taken_.load(std::memory_order_acquire) >= ticket; });
      lock.lock();
      ++writers_waiting_;
      not_full_.wait(lock, [&] { return taken_ >= ticket; });
      --writers_waiting_;
    }
  }

  // Moves every waiting item to the end of `out` (which it clears first).
  bool Take(std::vector<T>& out) {
    out.clear();
    // Wait briefly awake for as many items as would wake a sleeping reader (or for the
    // last writer's sign-off).
    SpinUntil([&] {
      return sent_.load(std::memory_order_acquire) - taken_.load(std::memory_order_relaxed) >=
                 wake_at_ ||
             writers_.load(std::memory_order_acquire) == 0;
    });
    std::unique_lock lock(mu_);
    while (queue_.empty() && writers_ > 0) {
      reader_waiting_ = true;
      not_empty_.wait(lock);
      reader_waiting_ = false;
    }
    if (queue_.empty()) return false;
    out.swap(queue_);
    queue_.reserve(std::max<size_t>(room_, 1));
    taken_.store(taken_.load(std::memory_order_relaxed) + out.size(), std::memory_order_release);
    if (writers_waiting_ > 0) not_full_.notify_all();
    return true;
  }

 private:
  // Polls `ready` for up to kSpin; the caller then checks again under the lock.
  template <typename Ready>
  static void SpinUntil(Ready ready) {
    constexpr auto kSpin = std::chrono::microseconds(50);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!ready() && std::chrono::steady_clock::now() < until) {
      // Yielding, not pausing: the other side may be waiting for this very core.
      std::this_thread::yield();
    }
  }

  void WakeReader() {
    if (reader_waiting_) {
      reader_waiting_ = false;
      not_empty_.notify_one();
    }
  }

  const size_t room_;
  const size_t wake_at_;
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::vector<T> queue_;  // guarded by mu_
  // Changed under mu_ only; read without it while spinning.
  std::atomic<unsigned long long> sent_{0};
  std::atomic<unsigned long long> taken_{0};
  std::atomic<int> writers_{0};
  int writers_waiting_ = 0;
  bool reader_waiting_ = false;
};

}  // namespace moltrix::metrics
