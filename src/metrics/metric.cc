/*
 * Checks label values before a constant sample is built and words the refusals. NewConstMetric
 * tests the descriptor's own error first, then the number of values, then each value's encoding,
 * so the first failing check alone decides the error. On success the values are moved into the
 * sample.
 */
#include "metrics/metric.h"

#include <cstdint>
#include <cstring>

#include "base/quote.h"

namespace moltrix::metrics {

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time: the common case of metric label values.
    if (end - p >= 8) {
      // memcpy reads the word at any alignment; the mask tests the top bit of each byte, which is
      // clear only in ASCII.
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
      ++p;
      continue;
    }
    size_t len;
    uint32_t rune, min;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, min = 0x80, rune = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, min = 0x800, rune = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, rune = b0 & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it.
    if (static_cast<size_t>(end - p) < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      rune = (rune << 6) | (p[k] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, while C3 A9 gives 0xE9
    // and passes. Surrogates and runes past 0x10FFFF are refused too.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

std::string GoStringSlice(const std::vector<std::string>& values) {
  std::string out = "[]string{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    AppendQuoted(out, values[i]);
  }
  out += "}";
  return out;
}

Result<Sample> NewConstMetric(const Desc& desc, ValueType type, double value,
                              std::vector<std::string> label_values) {
  if (!desc.error().ok()) return desc.error();
  if (label_values.size() != desc.variable_labels().size()) {
    return Status::Error("inconsistent label cardinality: expected " +
                         std::to_string(desc.variable_labels().size()) + " label values but got " +
                         std::to_string(label_values.size()) + " in " +
                         GoStringSlice(label_values));
  }
  for (const std::string& v : label_values) {
    if (!IsValidUtf8(v)) return Status::Error("label value " + Quote(v) + " is not valid UTF-8");
  }
  return Sample{&desc, type, value, std::move(label_values)};
}

}  // namespace moltrix::metrics
