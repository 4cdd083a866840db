// Handing the collectors' constant samples to the sink.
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

#include "collector/metric_table.h"
#include "metrics/desc.h"
#include "metrics/metric.h"
#include "metrics/sinks.h"

namespace moltrix::collector {

// Builds one constant sample and sends it to `sink`; leaves it out (and warns) when the
// metrics library refuses it. Returns whether the sample was sent.
bool Emit(metrics::MetricSink& sink, const metrics::Desc& desc, metrics::ValueType type,
          double value, std::vector<std::string> label_values);
// The same for a metric of a table, with the table's kind.
inline bool Emit(metrics::MetricSink& sink, const TableMetric& metric, double value,
                 std::vector<std::string> label_values) {
  return Emit(sink, metric.desc, metric.kind(), value, std::move(label_values));
}

// The samples of one result row, which all carry the same label values.
class RowSamples {
 public:
  RowSamples(metrics::MetricSink& sink, std::vector<std::string> label_values)
      : sink_(sink), label_values_(std::move(label_values)) {}
  RowSamples(const RowSamples&) = delete;
  RowSamples& operator=(const RowSamples&) = delete;

  void Sample(const TableMetric& metric, double value) {
    Emit(sink_, metric.desc, metric.kind(), value, label_values_);
  }

 private:
  metrics::MetricSink& sink_;
  const std::vector<std::string> label_values_;
};

}  // namespace moltrix::collector
