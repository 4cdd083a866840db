// Building the collectors' descriptors and handing their constant samples to the sink.
//
// A sample that the metrics library refuses to build can only be one whose label value,
// taken from the database, is not valid UTF-8. Such a sample is left out and a warning
// is logged naming the family and the reason; the collector goes on with the rest of
// the row and the later rows. One unreadable name in a monitoring view should not hide
// every other figure of the collector, nor count as a failed scrape.
//
// Thread-safety: RowSamples belongs to one collector run; the sink is thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector.h"
#include "metrics/desc.h"
#include "metrics/metric.h"

namespace moltrix::collector {

// A descriptor "hana_SUBSYSTEM_NAME" (subsystem may be empty) with the given labels.
metrics::Desc HanaDesc(std::string_view subsystem, std::string_view name, std::string help,
                       std::span<const std::string_view> labels);

// Builds one constant sample and sends it to `sink`; leaves it out (and warns) when the
// metrics library refuses it. Returns whether the sample was sent.
bool Emit(metrics::MetricSink& sink, const metrics::Desc& desc, metrics::ValueType type,
          double value, std::vector<std::string> label_values);

// The samples of one result row, which all carry the same label values.
class RowSamples {
 public:
  RowSamples(metrics::MetricSink& sink, std::vector<std::string> label_values)
      : sink_(sink), label_values_(std::move(label_values)) {}
  RowSamples(const RowSamples&) = delete;
  RowSamples& operator=(const RowSamples&) = delete;

  void Gauge(const metrics::Desc& desc, double value) {
    Emit(sink_, desc, metrics::ValueType::kGauge, value, label_values_);
  }
  void Counter(const metrics::Desc& desc, double value) {
    Emit(sink_, desc, metrics::ValueType::kCounter, value, label_values_);
  }

 private:
  metrics::MetricSink& sink_;
  const std::vector<std::string> label_values_;
};

}  // namespace moltrix::collector
