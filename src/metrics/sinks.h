// The sinks collectors write into, and the collector contract.
//
// A Collector describes itself into a DescSink (registration) and collects samples into
// a MetricSink (gathering). The registry calls Describe once at registration and
// Collect once per gathering; either may run on a thread of the registry's choosing.
//
// Sinks: many writer threads at once. Send may block, but only briefly and never on
// anything a collector holds (the registry's sinks take the item on the sending thread
// under a short lock), so a writer that sends while it holds another resource (a
// database connection) cannot deadlock a pass. SendBatch hands over a writer's samples
// in order and leaves the vector empty; a sink that can take a batch at once (the
// registry's) overrides it, the others take the samples one by one.
#pragma once

#include <utility>
#include <vector>

#include "metrics/desc.h"
#include "metrics/metric.h"

namespace moltrix::metrics {

class DescSink {
 public:
  virtual ~DescSink() = default;
  virtual void Send(const Desc* desc) = 0;  // thread-safe, may block
};

class MetricSink {
 public:
  virtual ~MetricSink() = default;
  virtual void Send(Sample sample) = 0;                   // thread-safe, may block
  virtual void SendBatch(std::vector<Sample>& samples) {  // thread-safe, may block
    for (Sample& s : samples) Send(std::move(s));
    samples.clear();
  }
};

class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(DescSink& sink) = 0;
  virtual void Collect(MetricSink& sink) = 0;
};

}  // namespace moltrix::metrics
