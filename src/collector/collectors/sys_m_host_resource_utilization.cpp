// Physical memory per host from SYS.M_HOST_RESOURCE_UTILIZATION.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_host_resource_utilization";
// The blank that ends the first literal matters: the literals are joined as they stand, and
// without it the keyword "from" and the view name would run together. The leading blank and the
// closing newline and tab are only whitespace to SQL.
constexpr std::string_view kQuery =
    " select HOST,USED_PHYSICAL_MEMORY,FREE_PHYSICAL_MEMORY from "
    "SYS.M_HOST_RESOURCE_UTILIZATION\n\t";

constexpr std::array<std::string_view, 1> kLabels = {"host"};

constexpr MetricRow kMetrics[] = {
    {"used_physical_memory_bytes", kGauge,
     "Used physical memory on the host (bytes) from sys.m_host_resource_utilization.",
     "`SYS.M_HOST_RESOURCE_UTILIZATION.USED_PHYSICAL_MEMORY`", "bytes"},
    {"free_physical_memory_bytes", kGauge,
     "Free physical memory on the host(bytes) from sys.m_host_resource_utilization.",
     "`SYS.M_HOST_RESOURCE_UTILIZATION.FREE_PHYSICAL_MEMORY`", "bytes"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

// The class holds no fields; what a scrape reads lives in locals of Scrape, so two calls share no
// row data.
class ScrapeHostResourceUtilization final : public Scraper {
 public:
  std::string_view Help() const override {
    return "Collect  info from  SYS.M_HOST_RESOURCE_UTILIZATION";
  }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const MetricTable& t = Table();
    hdb::TextTarget host;
    hdb::NumberTarget used, free;
    const std::array<hdb::RowTarget, 3> targets = {&host, &used, &free};
    // Both figures are passed on as read, with no scaling: a host with 48000000000 bytes used and
    // 16000000000 free gives these two numbers under its host label.
    return ForEachRow(db, kName, kQuery, targets, [&] {
      RowSamples row(sink, {host.value});
      row.Sample(t[M("used_physical_memory_bytes")], used.value);
      row.Sample(t[M("free_physical_memory_bytes")], free.value);
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeHostResourceUtilizationEntry() {
  static const ScrapeHostResourceUtilization scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
