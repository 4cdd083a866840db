// Shared memory per host, port and category from SYS.M_SHARED_MEMORY.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_shared_memory";
// The rows come back without filter or order. FREE_SIZE is read as a column of its own, not worked
// out as allocated minus used, so nothing here relies on the three figures adding up.
constexpr std::string_view kQuery =
    "SELECT HOST,PORT, CATEGORY,ALLOCATED_SIZE,USED_SIZE,FREE_SIZE FROM SYS.M_SHARED_MEMORY;";

// The port serves only as a label value, so Scrape reads it as text; the category separates rows
// of the same host and port.
constexpr std::array<std::string_view, 3> kLabels = {"host", "port", "category"};

constexpr MetricRow kMetrics[] = {
    {"allocated_size", kGauge, "Allocated shared memory size on the module.",
     "`SYS.M_SHARED_MEMORY.ALLOCATED_SIZE`", "bytes"},
    {"used_size", kGauge, "Used shared memory size on the module.",
     "`SYS.M_SHARED_MEMORY.USED_SIZE`", "bytes"},
    // The free size shares the used size's help text.
    {"free_size", kGauge, "Used shared memory size on the module.",
     "`SYS.M_SHARED_MEMORY.FREE_SIZE`", "bytes"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeSharedMemory final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_SHARED_MEMORY;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const MetricTable& t = Table();
    hdb::TextTarget host, port, category;
    hdb::NumberTarget allocated, used, free;
    // The first three targets feed the labels and the last three the samples, in the order of the
    // select list.
    const std::array<hdb::RowTarget, 6> targets = {&host,      &port, &category,
                                                   &allocated, &used, &free};
    // One run of the callback yields three samples: allocated 1000, used 700 and free 300 go out
    // as three metrics with the same host, port and category.
    return ForEachRow(db, kName, kQuery, targets, [&] {
      RowSamples row(sink, {host.value, port.value, category.value});
      row.Sample(t[M("allocated_size")], allocated.value);
      row.Sample(t[M("used_size")], used.value);
      row.Sample(t[M("free_size")], free.value);
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeSharedMemoryEntry() {
  static const ScrapeSharedMemory scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
