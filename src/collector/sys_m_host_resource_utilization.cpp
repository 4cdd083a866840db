// Physical memory per host from SYS.M_HOST_RESOURCE_UTILIZATION.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_host_resource_utilization";
// Three columns, read in this order into host, used and free. The line break and tab at the end
// are plain white space to SQL.
constexpr std::string_view kQuery =
    " select HOST,USED_PHYSICAL_MEMORY,FREE_PHYSICAL_MEMORY from "
    "SYS.M_HOST_RESOURCE_UTILIZATION\n\t";
// Host is the sole label, so two rows for one host would give samples that nothing tells apart.
constexpr std::array<std::string_view, 1> hostResourceUtilizationLabels = {"host"};

struct Descs {
  const metrics::Desc hostResourceUtilizationUsedPhysicalMemorydesc =
      HanaDesc(kName, "used_physical_memory_bytes",
               "Used physical memory on the host (bytes) from sys.m_host_resource_utilization.",
               hostResourceUtilizationLabels);
  const metrics::Desc hostResourceUtilizationFreePhysicalMemorydesc =
      HanaDesc(kName, "free_physical_memory_bytes",
               "Free physical memory on the host(bytes) from sys.m_host_resource_utilization.",
               hostResourceUtilizationLabels);
};
// The descriptors must outlive each scrape, since Descriptors hands out their addresses; a
// function-local static gives that, and C++ guards its first construction against concurrent
// callers.
const Descs& D() {
  static const Descs descs;
  return descs;
}

class ScrapeHostResourceUtilization final : public Scraper {
 public:
  std::string_view Help() const override {
    return "Collect  info from  SYS.M_HOST_RESOURCE_UTILIZATION";
  }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const Descs& d = D();
    hdb::TextTarget host;
    hdb::NumberTarget used, free;
    // Both figures have the same target type, so exchanging &used and &free would compile and
    // silently swap the two metrics.
    const std::array<hdb::RowTarget, 3> targets = {&host, &used, &free};
    // Used and free are reported as the database gives them; no total or ratio is worked out here.
    return ForEachRow(db, kQuery, targets, [&] {
      RowSamples row(sink, {host.value});
      row.Gauge(d.hostResourceUtilizationUsedPhysicalMemorydesc, used.value);
      row.Gauge(d.hostResourceUtilizationFreePhysicalMemorydesc, free.value);
    });
  }
};

// Each type listed here has to agree with the call in Scrape, which reports both figures through
// Gauge.
std::vector<DescriptorInfo> Descriptors() {
  const Descs& d = D();
  return {{&d.hostResourceUtilizationUsedPhysicalMemorydesc, metrics::ValueType::kGauge, kName},
          {&d.hostResourceUtilizationFreePhysicalMemorydesc, metrics::ValueType::kGauge, kName}};
}

}  // namespace

const CatalogueEntry& ScrapeHostResourceUtilizationEntry() {
  static const ScrapeHostResourceUtilization scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
