// The protocol-buffer exposition formats: each family as one io.prometheus.client
// MetricFamily message, either in the binary wire form preceded by its length as a
// varint (delimited), or as the protocol-buffer text form (multi-line or on one line),
// each followed by a line feed.
//
// The delimited form is written straight from the family model into the output (no
// message objects, no per-series allocation); it is byte for byte what the generated
// message classes would serialise. The two text forms go through the generated
// classes and the library's text printer. Thread-safe for distinct outputs.
#pragma once

#include <span>

#include "metrics/family.h"
#include "metrics/output.h"

namespace moltrix::metrics {

void WriteProtoDelimited(std::span<const Family> families, Output& out);
void WriteProtoText(std::span<const Family> families, bool one_line, Output& out);

}  // namespace moltrix::metrics
