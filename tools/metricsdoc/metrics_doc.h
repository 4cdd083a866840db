// The metrics reference (docs/metrics.md), generated from the exporter's own descriptors.
//
// Every column comes from collector::AllDescriptors(), that is from the collectors'
// tables (collector/metric_table.h): names, kinds, label names, help texts, sources and
// units. A family without a source or unit, or one no section lists, makes rendering
// fail, so the reference cannot silently fall behind the code.
//
// Thread-safety: pure functions over process-wide constants; call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace moltrix::metricsdoc {

// The whole markdown document.
Result<std::string> RenderMarkdown();

// Every family name the exporter can serve, the process metrics included, sorted.
std::vector<std::string> FamilyNames();

// The process metrics as the reference describes them ("counter" or "gauge").
struct ProcessFamily {
  std::string_view name;
  std::string_view type;
  std::string_view help;
  std::string_view from;
  std::string_view unit;
};
std::span<const ProcessFamily> ProcessFamilies();

}  // namespace moltrix::metricsdoc
