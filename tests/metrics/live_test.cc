/*
 * Updates live metrics, the counters from several threads at once, and reads them back both
 * directly and through Collect into a Capture sink. The threads are joined before the totals are
 * compared, so exact values can be expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "metrics/live.h"

namespace moltrix::metrics {
namespace {

class Capture final : public MetricSink {
 public:
  void Send(Sample s) override {
    // Makes Send usable from several threads; the tests read samples without the lock once Collect
    // has returned.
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
  // The threads leave 8 * 10000 = 80000, and 0.5 is exact in binary, so comparing with == is
  // sound.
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
  // Reading an unknown label gives 0 without creating a series, as the empty Collect below shows.
  EXPECT_EQ(v.Value("a"), 0);
  Capture empty;
  v.Collect(empty);
  EXPECT_TRUE(empty.samples.empty());

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 count "a", 1 and 3 count "b": 2 * 1000 each.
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

}  // namespace
}  // namespace moltrix::metrics
