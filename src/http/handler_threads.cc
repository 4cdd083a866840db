/*
 * Runs queued jobs on detached threads that start on demand and count themselves in and out under
 * one mutex, which is how the destructor knows when they are gone.
 */
#include "http/handler_threads.h"

#include <system_error>
#include <thread>

namespace moltrix::http::internal {

HandlerThreads::HandlerThreads(std::chrono::milliseconds keep_idle) : keep_idle_(keep_idle) {}

HandlerThreads::~HandlerThreads() {
  std::unique_lock<std::mutex> lock(mu_);
  closing_ = true;
  work_.notify_all();
  ended_.wait(lock, [&] { return threads_ == 0; });
}

Status HandlerThreads::Run(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mu_);
  jobs_.push_back(std::move(job));
  // Counts, not just a non-zero test: with one idle thread and two jobs still queued, the second
  // job starts its own thread.
  if (idle_ >= jobs_.size()) {
    work_.notify_one();
    return Status::Ok();
  }
  ++threads_;
  try {
    std::thread(&HandlerThreads::Main, this).detach();
  } catch (const std::system_error& e) {
    --threads_;
    jobs_.pop_back();
    return Status::Error(std::string("cannot start a thread: ") + e.what());
  }
  return Status::Ok();
}

void HandlerThreads::Main() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // whatever the job holds is released before the thread waits
      lock.lock();
      continue;
    }
    if (closing_) break;
    ++idle_;
    bool woken = work_.wait_for(lock, keep_idle_, [&] { return closing_ || !jobs_.empty(); });
    --idle_;
    if (!woken) break;
  }
  --threads_;
  // Notified with mu_ still held, so the destructor cannot wake and destroy ended_ during the
  // call.
  ended_.notify_all();
}

}  // namespace moltrix::http::internal
