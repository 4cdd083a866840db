/*
 * Keeps live metric values and turns them into samples when Collect runs. Counters and gauges hold
 * one atomic double, so their updates take no lock, while the labelled family guards its map with
 * a mutex. Each sample points at the metric's own descriptor, so the metric must outlive the
 * samples it sends.
 */
#include "metrics/live.h"

#include <utility>

namespace moltrix::metrics {

Counter::Counter(std::string fq_name, std::string help)
    : desc_(std::move(fq_name), std::move(help), {}) {}

void Counter::Add(double v) {
  // A counter never goes down: a negative or not-a-number amount is ignored.
  if (!(v >= 0)) return;
  // Relaxed order suffices because the number publishes no other memory; fetch_add still loses no
  // concurrent increment.
  value_.fetch_add(v, std::memory_order_relaxed);
}

void Counter::Collect(MetricSink& sink) const {
  sink.Send(Sample{&desc_, ValueType::kCounter, Value(), {}});
}

Gauge::Gauge(std::string fq_name, std::string help)
    : desc_(std::move(fq_name), std::move(help), {}) {}

void Gauge::Collect(MetricSink& sink) const {
  sink.Send(Sample{&desc_, ValueType::kGauge, Value(), {}});
}

CounterVec::CounterVec(std::string fq_name, std::string help, std::string label)
    : desc_(std::move(fq_name), std::move(help), {std::move(label)}) {}

void CounterVec::Inc(const std::string& label_value) {
  std::lock_guard lock(mu_);
  series_[label_value] += 1;
}

double CounterVec::Value(const std::string& label_value) const {
  std::lock_guard lock(mu_);
  // find, unlike operator[], creates no series, so reading a label adds nothing to the next
  // Collect.
  auto it = series_.find(label_value);
  return it == series_.end() ? 0 : it->second;
}

void CounterVec::Collect(MetricSink& sink) const {
  // Copy under the lock, send outside it: Send may block on the gathering loop.
  std::vector<Sample> samples;
  {
    std::lock_guard lock(mu_);
    samples.reserve(series_.size());
    for (const auto& [label, value] : series_) {
      samples.push_back(Sample{&desc_, ValueType::kCounter, value, {label}});
    }
  }
  for (Sample& s : samples) sink.Send(std::move(s));
}

}  // namespace moltrix::metrics
