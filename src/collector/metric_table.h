// A collector's metrics, declared once (internal to the collector module).
//
// Each collector file holds one table of MetricRow rows: the family's name, its kind,
// its help text, and for the reference where its value comes from and its unit. The
// descriptors, the samples' kinds, the catalogue's descriptor list and docs/metrics.md
// are all made from that table, so they cannot disagree.
//
//   constexpr MetricRow kMetrics[] = {
//       {"used_size", kGauge, "Volume Used Space.", "`SYS.M_DISKS.USED_SIZE`", "bytes"}};
//   consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
//   ... row.Sample(Table()[M("used_size")], used.value);
//
// IndexOf runs at compile time: a name missing from the table does not build.
// Thread-safety: a MetricTable is made once (a function-local static) and then only read.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector.h"
#include "metrics/desc.h"
#include "metrics/metric.h"

namespace moltrix::collector {

inline constexpr metrics::ValueType kGauge = metrics::ValueType::kGauge;
inline constexpr metrics::ValueType kCounter = metrics::ValueType::kCounter;

struct MetricRow {
  std::string_view name;  // the family is "hana_" + collector + "_" + name
  metrics::ValueType kind;
  std::string_view help;
  std::string_view source;  // the view and column (or expression) the value comes from
  std::string_view unit;
};

// The position of `name` in `rows`; not a constant expression (so no build) when the
// table has no such row.
template <std::size_t N>
consteval std::size_t IndexOf(const MetricRow (&rows)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].name == name) return i;
  }
  throw "no metric of that name in the table";
}

// One row of a table with its descriptor.
struct TableMetric {
  TableMetric(std::string fq_name, std::vector<std::string> labels, const MetricRow& row)
      : desc(std::move(fq_name), std::string(row.help), std::move(labels)), row(&row) {}

  const metrics::Desc desc;
  const MetricRow* const row;
  metrics::ValueType kind() const { return row->kind; }
};

class MetricTable {
 public:
  // The descriptors "hana_COLLECTOR_NAME" with `labels`, one per row. `rows` and
  // `labels` must outlive the table (they are constants of the collector file).
  MetricTable(std::string_view collector, std::span<const MetricRow> rows,
              std::span<const std::string_view> labels);
  MetricTable(const MetricTable&) = delete;
  MetricTable& operator=(const MetricTable&) = delete;

  const TableMetric& operator[](std::size_t i) const { return metrics_[i]; }
  // The catalogue's list entries of these metrics, in table order.
  std::vector<DescriptorInfo> Descriptors() const;

 private:
  const std::string_view collector_;
  std::deque<TableMetric> metrics_;  // a Desc does not move
};

}  // namespace moltrix::collector
