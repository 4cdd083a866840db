// Test collectors: describe and collect whatever a test gives them.
#pragma once

#include <functional>
#include <vector>

#include "metrics/sinks.h"

namespace moltrix::metrics::testing {

// Keeps the Desc pointers without owning them, so the descriptors must outlive the collector.
class FakeCollector final : public Collector {
 public:
  FakeCollector(std::vector<const Desc*> descs, std::function<void(MetricSink&)> collect)
      : descs_(std::move(descs)), collect_(std::move(collect)) {}

  void Describe(DescSink& sink) override {
    for (const Desc* d : descs_) sink.Send(d);
  }
  void Collect(MetricSink& sink) override {
    // A null function means there is nothing to collect; calling it would throw
    // std::bad_function_call.
    if (collect_) collect_(sink);
  }

 private:
  std::vector<const Desc*> descs_;
  std::function<void(MetricSink&)> collect_;
};

inline Sample Make(const Desc& d, ValueType t, double v, std::vector<std::string> labels) {
  // The sample keeps the address of d, which therefore must not be a temporary.
  return Sample{&d, t, v, std::move(labels)};
}

}  // namespace moltrix::metrics::testing
