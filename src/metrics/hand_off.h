// A hand-over between many writer threads and one reader thread, with a fixed room.
//
// Send blocks while the room is full; with a room of 0 it blocks until the reader has
// taken the item (a rendezvous). SendBatch hands over a writer's whole batch under one
// lock, in pieces as room frees up. The reader takes everything waiting at once with
// Take(), which blocks until it has something worth waking for (see below) or every
// writer has signed off; it returns false once all writers are done and nothing is
// left. Writers sign on with AddWriter() before they start and off with WriterDone()
// when they have sent their last item, so the reader knows when to stop; the reader
// must keep taking until then, which is what keeps blocked writers from deadlocking.
//
// Neither side spins: both sleep on condition variables. To save wake-ups, the reader
// sleeps until the room is half full, a writer has to wait, a rendezvous item arrives or
// the last writer signs off — never later than a writer would block, so no writer waits
// on a sleeping reader.
//
// Thread-safety: Send/SendBatch/AddWriter/WriterDone from any thread; Take from one
// thread only.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <vector>

namespace moltrix::metrics {

template <typename T>
class HandOff {
 public:
  explicit HandOff(size_t room)
      : room_(room), limit_(std::max<size_t>(room, 1)), wake_at_(std::max<size_t>(room / 2, 1)) {
    queue_.reserve(limit_);
  }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  void AddWriter() {
    std::lock_guard lock(mu_);
    ++writers_;
  }

  void WriterDone() {
    std::lock_guard lock(mu_);
    --writers_;
    WakeReaderIfDue();
  }

  void Send(T item) {
    std::unique_lock lock(mu_);
    WaitForRoom(lock);
    queue_.push_back(std::move(item));
    const unsigned long long ticket = ++sent_;
    WakeReaderIfDue();
    if (room_ == 0) WaitUntilTaken(lock, ticket);
  }

  // Hands over every item of `items`, in order, and leaves it empty.
  void SendBatch(std::vector<T>& items) {
    if (room_ == 0) {
      for (T& item : items) Send(std::move(item));
      items.clear();
      return;
    }
    std::unique_lock lock(mu_);
    for (auto next = items.begin(); next != items.end();) {
      WaitForRoom(lock);
      const auto n = std::min<size_t>(limit_ - queue_.size(), items.end() - next);
      queue_.insert(queue_.end(), std::make_move_iterator(next), std::make_move_iterator(next + n));
      next += n;
      sent_ += n;
      WakeReaderIfDue();
    }
    lock.unlock();
    items.clear();
  }

  // Moves every waiting item to the end of `out` (which it clears first).
  bool Take(std::vector<T>& out) {
    out.clear();
    std::unique_lock lock(mu_);
    while (!ReaderDue()) {
      reader_waiting_ = true;
      not_empty_.wait(lock);
      reader_waiting_ = false;
    }
    if (queue_.empty()) return false;
    out.swap(queue_);
    queue_.reserve(limit_);
    taken_ += out.size();
    if (writers_waiting_ > 0) not_full_.notify_all();
    return true;
  }

 private:
  // Whether the reader has reason to be awake: enough waiting, a writer stuck, a
  // rendezvous item, or no writers left.
  bool ReaderDue() const {
    return queue_.size() >= wake_at_ || writers_ == 0 ||
           (!queue_.empty() && (writers_waiting_ > 0 || room_ == 0));
  }

  void WakeReaderIfDue() {
    if (reader_waiting_ && ReaderDue()) {
      reader_waiting_ = false;
      not_empty_.notify_one();
    }
  }

  void WaitForRoom(std::unique_lock<std::mutex>& lock) {
    while (queue_.size() >= limit_) {
      ++writers_waiting_;
      WakeReaderIfDue();
      not_full_.wait(lock);
      --writers_waiting_;
    }
  }

  void WaitUntilTaken(std::unique_lock<std::mutex>& lock, unsigned long long ticket) {
    ++writers_waiting_;
    not_full_.wait(lock, [&] { return taken_ >= ticket; });
    --writers_waiting_;
  }

  const size_t room_;
  const size_t limit_;
  const size_t wake_at_;
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  // All guarded by mu_.
  std::vector<T> queue_;
  unsigned long long sent_ = 0;
  unsigned long long taken_ = 0;
  int writers_ = 0;
  int writers_waiting_ = 0;
  bool reader_waiting_ = false;
};

}  // namespace moltrix::metrics
