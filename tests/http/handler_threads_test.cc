#include "http/handler_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace moltrix::http::internal {
namespace {

using namespace std::chrono_literals;

// Jobs that count themselves done; Wait returns once `n` are (or after 10 s).
class Done {
 public:
  void One() {
    std::lock_guard<std::mutex> lock(mu_);
    ++done_;
    changed_.notify_all();
  }
  bool Wait(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return done_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int done_ = 0;
};

TEST(HandlerThreadsTest, JobsNeverWaitForEachOther) {
  HandlerThreads threads;
  // Each job blocks until all have started: with fewer threads than jobs none would end.
  constexpr int kJobs = 16;
  std::mutex mu;
  std::condition_variable all_in;
  int started = 0;
  Done done;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(threads
                    .Run([&] {
                      std::unique_lock<std::mutex> lock(mu);
                      ++started;
                      all_in.notify_all();
                      all_in.wait_for(lock, 10s, [&] { return started == kJobs; });
                      lock.unlock();
                      done.One();
                    })
                    .ok());
  }
  EXPECT_TRUE(done.Wait(kJobs));
}

TEST(HandlerThreadsTest, NoJobIsLostWhileIdleThreadsEnd) {
  Done done;
  {
    // Threads end after a millisecond idle, so jobs keep meeting threads that are just
    // ending.
    HandlerThreads threads(1ms);
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(threads.Run([&] { done.One(); }).ok());
      if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 7)));
    }
    EXPECT_TRUE(done.Wait(300));
  }
  // The destructor lets a running job finish.
  bool finished = false;
  {
    HandlerThreads threads;
    ASSERT_TRUE(threads
                    .Run([&] {
                      std::this_thread::sleep_for(20ms);
                      finished = true;
                    })
                    .ok());
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace moltrix::http::internal
