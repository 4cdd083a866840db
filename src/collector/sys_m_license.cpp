// Days until each licence record of SYS.M_LICENSE expires (negative once expired); the
// database computes them.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_license";
// The argument order of days_between sets the sign: now comes first, so a licence ending in 30
// days gives 30 and one that ended 5 days ago gives -5. Both times are cut to whole seconds before
// the comparison.
constexpr std::string_view kQuery =
    "select  "
    "hardware_key,system_id,product_limit,days_between(TO_SECONDDATE(CURRENT_TIMESTAMP),TO_"
    "SECONDDATE(expiration_date)) as expire_days from sys.m_license";
constexpr std::array<std::string_view, 3> licenseStatusLabels = {"hardware_key", "system_id",
                                                                 "product_limit"};

// A single metric needs no Descs struct; the static lives inside this accessor, and its address
// serves both Scrape and Descriptors.
const metrics::Desc& licenseStatusDesc() {
  static const metrics::Desc desc =
      HanaDesc(kName, "expire_days", "License expire days from sys.m_service_statistics.",
               licenseStatusLabels);
  return desc;
}

class ScrapeLicenseStatus final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  sys.m_service_statistics"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const metrics::Desc& desc = licenseStatusDesc();
    hdb::TextTarget hardware_key, system_id, product_limit;
    hdb::NumberTarget expire_days;
    const std::array<hdb::RowTarget, 4> targets = {&hardware_key, &system_id, &product_limit,
                                                   &expire_days};
    // With one figure per row, the sample goes straight through Emit, and the label values must
    // follow the order of licenseStatusLabels.
    return ForEachRow(db, kQuery, targets, [&] {
      Emit(sink, desc, metrics::ValueType::kGauge, expire_days.value,
           {hardware_key.value, system_id.value, product_limit.value});
    });
  }
};

std::vector<DescriptorInfo> Descriptors() {
  return {{&licenseStatusDesc(), metrics::ValueType::kGauge, kName}};
}

}  // namespace

// Descriptors is stored as a function, not called, so building the entry does not build the
// descriptor.
const CatalogueEntry& ScrapeLicenseStatusEntry() {
  static const ScrapeLicenseStatus scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
