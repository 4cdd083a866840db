#include "collector/samples.h"

#include <utility>

#include "collector/logging.h"

namespace moltrix::collector {

metrics::Desc HanaDesc(std::string_view subsystem, std::string_view name, std::string help,
                       std::span<const std::string_view> labels) {
  return metrics::Desc(metrics::BuildFQName("hana", subsystem, name), std::move(help),
                       std::vector<std::string>(labels.begin(), labels.end()));
}

bool Emit(metrics::MetricSink& sink, const metrics::Desc& desc, metrics::ValueType type,
          double value, std::vector<std::string> label_values) {
  Result<metrics::Sample> sample =
      metrics::NewConstMetric(desc, type, value, std::move(label_values));
  if (!sample.ok()) {
    LogWarning("Dropping a sample of " + desc.fq_name() + ":", sample.status());
    return false;
  }
  sink.Send(std::move(sample).value());
  return true;
}

}  // namespace moltrix::collector
