// One writer's batch in front of a shared sink: samples are kept until `kBatch` have
// come, then handed over together with SendBatch, so the shared sink's lock is taken
// once per batch instead of once per sample. Flush() (or the destructor) hands over
// what is left; every sample reaches the shared sink in the order it was sent.
//
// A writer that blocks while holding its batch holds nothing the reader waits for, so
// this keeps the deadlock-freedom of the sink behind it.
//
// Thread-safety: one writer thread per BatchingSink; the sink behind it is shared.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "metrics/sinks.h"

namespace moltrix::metrics {

class BatchingSink final : public MetricSink {
 public:
  static constexpr std::size_t kBatch = 128;

  explicit BatchingSink(MetricSink& out) : out_(out) { batch_.reserve(kBatch); }
  ~BatchingSink() override { Flush(); }
  BatchingSink(const BatchingSink&) = delete;
  BatchingSink& operator=(const BatchingSink&) = delete;

  void Send(Sample sample) override {
    batch_.push_back(std::move(sample));
    if (batch_.size() >= kBatch) Flush();
  }

  void SendBatch(std::vector<Sample>& samples) override {
    Flush();
    out_.SendBatch(samples);
  }

  void Flush() {
    if (!batch_.empty()) out_.SendBatch(batch_);
  }

 private:
  MetricSink& out_;
  std::vector<Sample> batch_;
};

}  // namespace moltrix::metrics
