// The text exposition format, version 0.0.4: per family a "# HELP" line (backslash and
// line feed escaped), a "# TYPE" line and one line per series, label values escaped
// (backslash, double quote, line feed), values in the shortest round-trip form with
// +Inf, -Inf and NaN. Appends into the output without allocating per series beyond
// the buffer's growth. Thread-safe for distinct outputs.
#pragma once

#include <span>

#include "metrics/family.h"
#include "metrics/output.h"

namespace moltrix::metrics {

void WriteText(std::span<const Family> families, Output& out);

}  // namespace moltrix::metrics
