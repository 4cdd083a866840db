// The gathered family model: what the exposition writers consume.
//
// A Family is one metric name with its help text, its kind and its series, already
// checked and sorted by the registry: families come in ascending byte order of name and
// are never empty; within a family, series are ordered by number of labels, then by
// their label values compared byte-wise in label-name order.
//
// Labels are stored without repeating their names per series: each series points (by
// index) at one entry of its family's `label_names`, a list of label names sorted in
// ascending order, and its values lie in that same order in the family's `arena`, one
// byte block per series: a 32-bit length per label, then the values' bytes. Most
// families have one name list, shared by every series; a family merged from samples of
// different descriptors may have several. Keeping the values of a family together
// makes sorting and writing a million series a walk through a few blocks of memory
// rather than a chase through millions of small strings.
//
// Families are plain values owning all their text (they outlive the descriptors and
// registries they came from). Safe to read from many threads; not to mutate concurrently.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/metric.h"

namespace moltrix::metrics {

struct Series {
  double value = 0;
  uint64_t labels = 0;  // offset of this series' block in Family::arena
  uint32_t names = 0;   // index into Family::label_names
  uint32_t order = 0;   // arrival position; only breaks ties while sorting
};

struct Family {
  std::string name;
  std::string help;
  ValueType type = ValueType::kGauge;
  std::vector<std::vector<std::string>> label_names;  // each list sorted by name
  std::vector<Series> series;
  std::string arena;

  const std::vector<std::string>& NamesOf(const Series& s) const { return label_names[s.names]; }

  // Calls f(i, value) for each label value of `s`, in label-name order.
  template <typename F>
  void ForEachValue(const Series& s, F&& f) const {
    const size_t n = label_names[s.names].size();
    const char* lens = arena.data() + s.labels;
    const char* bytes = lens + 4 * n;
    for (size_t i = 0; i < n; ++i) {
      uint32_t len;
      std::memcpy(&len, lens + 4 * i, 4);
      f(i, std::string_view(bytes, len));
      bytes += len;
    }
  }

  // The values of `s` as strings (allocates; for tests and error texts).
  std::vector<std::string> ValuesOf(const Series& s) const {
    std::vector<std::string> out;
    ForEachValue(s, [&](size_t, std::string_view v) { out.emplace_back(v); });
    return out;
  }

  // Appends a series block; `values` are in the order of label_names[names].
  template <typename Values>
  Series& AddSeries(double value, uint32_t names, uint32_t order, const Values& values) {
    const uint64_t at = arena.size();
    size_t total = 4 * values.size();
    for (const auto& v : values) total += v.size();
    arena.resize(at + total);
    char* lens = arena.data() + at;
    char* bytes = lens + 4 * values.size();
    for (const auto& v : values) {
      const auto len = static_cast<uint32_t>(v.size());
      std::memcpy(lens, &len, 4);
      lens += 4;
      std::memcpy(bytes, v.data(), v.size());
      bytes += v.size();
    }
    series.push_back(Series{value, at, names, order});
    return series.back();
  }
};

// "counter" or "gauge", the spelling of the text exposition's TYPE line.
const char* TypeName(ValueType type);

}  // namespace moltrix::metrics
