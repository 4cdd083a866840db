#include "collector/samples.h"

#include <utility>

#include "collector/logging.h"

namespace moltrix::collector {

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
