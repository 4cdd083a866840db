#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "metrics/hand_off.h"
#include "metrics/live.h"

namespace moltrix::metrics {
namespace {

class Capture final : public MetricSink {
 public:
  void Send(Sample s) override {
    std::lock_guard lock(mu);
    samples.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<Sample> samples;
};

TEST(Live, CounterAndGaugeUnderConcurrency) {
  Counter c("moltrix_scrapes_total", "Total scrapes.");
  Gauge g("moltrix_last_scrape_error", "Last error.");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) c.Inc();
    });
  }
  for (auto& t : threads) t.join();
  c.Add(0.5);
  c.Add(-3);  // ignored: a counter never goes down
  c.Add(std::nan(""));
  EXPECT_EQ(c.Value(), 80000.5);
  g.Set(-2);
  EXPECT_EQ(g.Value(), -2);

  Capture sink;
  c.Collect(sink);
  g.Collect(sink);
  ASSERT_EQ(sink.samples.size(), 2u);
  EXPECT_EQ(sink.samples[0].desc, &c.desc());
  EXPECT_EQ(sink.samples[0].type, ValueType::kCounter);
  EXPECT_EQ(sink.samples[0].value, 80000.5);
  EXPECT_EQ(sink.samples[1].type, ValueType::kGauge);
  EXPECT_EQ(sink.samples[1].value, -2);
}

TEST(Live, CounterVecSeriesAppearOnFirstIncrement) {
  CounterVec v("moltrix_scrape_errors_total", "Errors.", "collector");
  EXPECT_EQ(v.Value("a"), 0);
  Capture empty;
  v.Collect(empty);
  EXPECT_TRUE(empty.samples.empty());

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) v.Inc(t % 2 == 0 ? "a" : "b");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(v.Value("a"), 2000);
  EXPECT_EQ(v.Value("b"), 2000);
  Capture sink;
  v.Collect(sink);
  ASSERT_EQ(sink.samples.size(), 2u);
  EXPECT_EQ(sink.samples[0].label_values, std::vector<std::string>{"a"});
  EXPECT_EQ(sink.samples[1].value, 2000);
}

// Many writers, one reader, for a room of 0 (rendezvous), 1 and the gathering's 1000,
// with items sent one by one or in batches of odd sizes: every item arrives exactly
// once, in each writer's order, and nothing hangs.
TEST(HandOffTest, ManyWritersOneReader) {
  for (bool batched : {false, true}) {
    for (size_t room : {0, 1, 1000}) {
      SCOPED_TRACE(testing::Message() << "room " << room << (batched ? ", batched" : ""));
      HandOff<int> h(room);
      const int kWriters = 6, kEach = room == 0 ? 500 : room == 1 ? 2000 : 20000;
      std::vector<std::thread> writers;
      for (int w = 0; w < kWriters; ++w) h.AddWriter();
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          std::vector<int> batch;
          for (int i = 0; i < kEach; ++i) {
            if (!batched) {
              h.Send(w * kEach + i);
              continue;
            }
            batch.push_back(w * kEach + i);
            if (batch.size() == 1 + static_cast<size_t>(i % 1500)) h.SendBatch(batch);
          }
          h.SendBatch(batch);
          EXPECT_TRUE(batch.empty());
          h.WriterDone();
        });
      }
      std::vector<int> seen(kWriters * kEach, 0);
      std::vector<int> last(kWriters, -1);
      std::vector<int> batch;
      size_t most = 0;
      bool in_order = true;
      while (h.Take(batch)) {
        most = std::max(most, batch.size());
        for (int x : batch) {
          ++seen[x];
          in_order = in_order && x > last[x / kEach];
          last[x / kEach] = x;
        }
      }
      for (auto& t : writers) t.join();
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kWriters * kEach);
      EXPECT_TRUE(in_order);
      EXPECT_LE(most, std::max<size_t>(room, 1));
    }
  }
}

// A rendezvous writer does not return before the reader has taken its item.
TEST(HandOffTest, RendezvousWaitsForTheReader) {
  HandOff<int> h(0);
  std::atomic<bool> returned{false};
  h.AddWriter();
  std::thread w([&] {
    h.Send(1);
    returned = true;
    h.WriterDone();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  std::vector<int> batch;
  ASSERT_TRUE(h.Take(batch));
  EXPECT_EQ(batch, std::vector<int>{1});
  EXPECT_FALSE(h.Take(batch));
  w.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace moltrix::metrics
