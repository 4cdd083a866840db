// Samples: one value of one series of a family, with its kind and label values.
//
// A Sample refers to its descriptor by pointer; the descriptor must outlive it (the
// descriptors are process-wide constants, or belong to a collector that outlives the
// gathering). Samples are values: move them freely, from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "metrics/desc.h"

namespace moltrix::metrics {

enum class ValueType { kCounter, kGauge };

struct Sample {
  const Desc* desc = nullptr;
  ValueType type = ValueType::kGauge;
  double value = 0;
  std::vector<std::string> label_values;  // in the descriptor's label order
};

// Builds a constant sample. Fails when the number of label values differs from the
// descriptor's number of labels, or when a label value is not valid UTF-8.
Result<Sample> NewConstMetric(const Desc& desc, ValueType type, double value,
                              std::vector<std::string> label_values);

bool IsValidUtf8(std::string_view s);

// Label values written as a Go string slice, []string{"a", "b"}, for error texts.
std::string GoStringSlice(const std::vector<std::string>& values);

}  // namespace moltrix::metrics
