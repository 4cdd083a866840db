// Live metrics: a counter, a gauge and a counter family with one label, which keep a
// value and write their current sample when collected.
//
// Thread-safety: all operations are safe from many threads at once (atomic updates;
// the family's series table under a lock). Each live metric owns its descriptor.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "metrics/desc.h"
#include "metrics/sinks.h"

namespace moltrix::metrics {

class Counter {
 public:
  Counter(std::string fq_name, std::string help);
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  void Inc() { Add(1); }
  void Add(double v);  // v >= 0
  double Value() const { return value_.load(std::memory_order_relaxed); }
  const Desc& desc() const { return desc_; }
  void Collect(MetricSink& sink) const;

 private:
  const Desc desc_;
  std::atomic<double> value_{0};
};

class Gauge {
 public:
  Gauge(std::string fq_name, std::string help);
  Gauge(const Gauge&) = delete;
  Gauge& operator=(const Gauge&) = delete;

  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }
  const Desc& desc() const { return desc_; }
  void Collect(MetricSink& sink) const;

 private:
  const Desc desc_;
  std::atomic<double> value_{0};
};

// A counter family with one label. A series comes into being at 0 the first time it is
// incremented; Collect writes one sample per existing series.
class CounterVec {
 public:
  CounterVec(std::string fq_name, std::string help, std::string label);
  CounterVec(const CounterVec&) = delete;
  CounterVec& operator=(const CounterVec&) = delete;

  void Inc(const std::string& label_value);
  double Value(const std::string& label_value) const;  // 0 for a series that does not exist
  const Desc& desc() const { return desc_; }
  void Collect(MetricSink& sink) const;

 private:
  const Desc desc_;
  mutable std::mutex mu_;
  std::map<std::string, double> series_;  // guarded by mu_
};

}  // namespace moltrix::metrics
