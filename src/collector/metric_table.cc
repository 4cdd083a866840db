#include "collector/metric_table.h"

#include <string>

namespace moltrix::collector {

MetricTable::MetricTable(std::string_view collector, std::span<const MetricRow> rows,
                         std::span<const std::string_view> labels)
    : collector_(collector) {
  for (const MetricRow& row : rows) {
    metrics_.emplace_back(metrics::BuildFQName("hana", collector, row.name),
                          std::vector<std::string>(labels.begin(), labels.end()), row);
  }
}

std::vector<DescriptorInfo> MetricTable::Descriptors() const {
  std::vector<DescriptorInfo> out;
  out.reserve(metrics_.size());
  for (const TableMetric& m : metrics_) {
    out.push_back({&m.desc, m.kind(), collector_, m.row->source, m.row->unit});
  }
  return out;
}

}  // namespace moltrix::collector
