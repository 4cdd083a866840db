// The gathered family model: what the exposition writers consume.
//
// A Family is one metric name with its help text, its kind and its series, already
// checked and sorted by the registry: families come in ascending byte order of name and
// are never empty; within a family, series are ordered by number of labels, then by
// their label values compared byte-wise in label-name order.
//
// Labels are stored without repeating their names per series: each series points (by
// index) at one entry of its family's `label_names`, a list of label names sorted in
// ascending order, and carries its values in that same order. Most families have one
// such list, shared by every series; a family merged from samples of different
// descriptors may have several.
//
// Families are plain values owning all their text (they outlive the descriptors and
// registries they came from). Safe to read from many threads; not to mutate concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metrics/metric.h"

namespace moltrix::metrics {

struct Series {
  std::vector<std::string> label_values;  // parallel to Family::label_names[names]
  double value = 0;
  uint32_t names = 0;  // index into Family::label_names
  uint32_t order = 0;  // arrival position; only breaks ties while sorting
};

struct Family {
  std::string name;
  std::string help;
  ValueType type = ValueType::kGauge;
  std::vector<std::vector<std::string>> label_names;  // each list sorted by name
  std::vector<Series> series;

  const std::vector<std::string>& NamesOf(const Series& s) const { return label_names[s.names]; }
};

// "counter" or "gauge", the spelling of the text exposition's TYPE line.
const char* TypeName(ValueType type);

}  // namespace moltrix::metrics
