// Volume sizes from SYS.M_DISKS: total and used size per host, path and usage type.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_disks";
// Columns and the targets array in Scrape are matched by position alone, so a column added,
// dropped or moved here needs the same change there.
constexpr std::string_view kQuery =
    "SELECT HOST,PATH,USAGE_TYPE,TOTAL_SIZE,USED_SIZE FROM SYS.M_DISKS";
// Label names pair by position with the values passed to RowSamples; swapping two on one side only
// would still compile and would mislabel both sizes.
constexpr std::array<std::string_view, 3> disksLabels = {"host", "path", "usage_type"};

struct Descs {
  const metrics::Desc disksTotalSizeDesc =
      HanaDesc(kName, "total_size", "Volume Size.", disksLabels);
  const metrics::Desc disksUsedSizeDesc =
      HanaDesc(kName, "used_size", "Volume Used Space.", disksLabels);
};
// Built on the first call and kept until the program ends, so Scrape and Descriptors refer to the
// same two objects and pointers to them stay valid.
const Descs& D() {
  static const Descs descs;
  return descs;
}

class ScrapeDisks final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_DISKS;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const Descs& d = D();
    hdb::TextTarget host, path, usage_type;
    hdb::NumberTarget total_size, used_size;
    const std::array<hdb::RowTarget, 5> targets = {&host, &path, &usage_type, &total_size,
                                                   &used_size};
    // The callback reads the targets by reference and so sees the current row; each row gives two
    // samples under one label set.
    return ForEachRow(db, kQuery, targets, [&] {
      RowSamples row(sink, {host.value, path.value, usage_type.value});
      row.Gauge(d.disksTotalSizeDesc, total_size.value);
      row.Gauge(d.disksUsedSizeDesc, used_size.value);
    });
  }
};

std::vector<DescriptorInfo> Descriptors() {
  const Descs& d = D();
  return {{&d.disksTotalSizeDesc, metrics::ValueType::kGauge, kName},
          {&d.disksUsedSizeDesc, metrics::ValueType::kGauge, kName}};
}

}  // namespace

// The scraper is static because the entry keeps its address after this call returns.
const CatalogueEntry& ScrapeDisksEntry() {
  static const ScrapeDisks scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
