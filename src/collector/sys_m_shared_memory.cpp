// Shared memory per host, port and category from SYS.M_SHARED_MEMORY.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_shared_memory";
// The first three columns become labels and the last three become samples; Scrape's targets repeat
// this order.
constexpr std::string_view kQuery =
    "SELECT HOST,PORT, CATEGORY,ALLOCATED_SIZE,USED_SIZE,FREE_SIZE FROM SYS.M_SHARED_MEMORY;";
// Category is part of the identity because one host and port can have several rows, which would
// otherwise share a label set.
constexpr std::array<std::string_view, 3> sharedMemoryLabels = {"host", "port", "category"};

struct Descs {
  const metrics::Desc sharedMemoryAllocatedSizeDesc = HanaDesc(
      kName, "allocated_size", "Allocated shared memory size on the module.", sharedMemoryLabels);
  const metrics::Desc sharedMemoryUsedSizeDesc =
      HanaDesc(kName, "used_size", "Used shared memory size on the module.", sharedMemoryLabels);
  // The free size shares the used size's help text.
  const metrics::Desc sharedMemoryFreeSizeDesc =
      HanaDesc(kName, "free_size", "Used shared memory size on the module.", sharedMemoryLabels);
};
// Holds the one instance of the three descriptors, so a scrape does not rebuild them and the
// addresses in Descriptors remain valid.
const Descs& D() {
  static const Descs descs;
  return descs;
}

class ScrapeSharedMemory final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_SHARED_MEMORY;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const Descs& d = D();
    hdb::TextTarget host, port, category;
    // Free is read from its own column, not computed as allocated minus used, so the three figures
    // need not add up here.
    hdb::NumberTarget allocated, used, free;
    const std::array<hdb::RowTarget, 6> targets = {&host,      &port, &category,
                                                   &allocated, &used, &free};
    // The label values are set once per row and shared by its three samples; they must follow the
    // order of sharedMemoryLabels.
    return ForEachRow(db, kQuery, targets, [&] {
      RowSamples row(sink, {host.value, port.value, category.value});
      row.Gauge(d.sharedMemoryAllocatedSizeDesc, allocated.value);
      row.Gauge(d.sharedMemoryUsedSizeDesc, used.value);
      row.Gauge(d.sharedMemoryFreeSizeDesc, free.value);
    });
  }
};

// Lists the same three descriptors that Scrape emits, each as a gauge to match the Gauge calls
// there.
std::vector<DescriptorInfo> Descriptors() {
  const Descs& d = D();
  return {{&d.sharedMemoryAllocatedSizeDesc, metrics::ValueType::kGauge, kName},
          {&d.sharedMemoryUsedSizeDesc, metrics::ValueType::kGauge, kName},
          {&d.sharedMemoryFreeSizeDesc, metrics::ValueType::kGauge, kName}};
}

}  // namespace

// The references and pointers given out here stay valid because both objects are static.
const CatalogueEntry& ScrapeSharedMemoryEntry() {
  static const ScrapeSharedMemory scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
