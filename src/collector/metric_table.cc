#include "collector/metric_table.h"

#include <string>

namespace moltrix::collector {

MetricTable::MetricTable(std::string_view collector, std::span<const MetricSpec> specs,
                         std::span<const std::string_view> labels)
    : collector_(collector) {
  for (const MetricSpec& spec : specs) {
    metrics_.emplace_back(metrics::BuildFQName("hana", collector, spec.name),
                          std::vector<std::string>(labels.begin(), labels.end()), spec);
  }
}

std::vector<DescriptorInfo> MetricTable::Descriptors() const {
  std::vector<DescriptorInfo> out;
  out.reserve(metrics_.size());
  for (const TableMetric& m : metrics_) {
    out.push_back({&m.desc, m.kind(), collector_, m.spec->source, m.spec->unit});
  }
  return out;
}

}  // namespace moltrix::collector
