// Days until each licence record of SYS.M_LICENSE expires (negative once expired); the
// database computes them.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_license";
// One literal breaks off in the middle of TO_SECONDDATE, so no blank may be added at that break.
// The count runs from now to the expiry date: a licence that ends in 30 days gives 30, one that
// ended 5 days ago gives -5. A NULL expiration_date makes expire_days NULL as well, because the
// SQL date functions pass NULL on.
constexpr std::string_view kQuery =
    "select  "
    "hardware_key,system_id,product_limit,days_between(TO_SECONDDATE(CURRENT_TIMESTAMP),TO_"
    "SECONDDATE(expiration_date)) as expire_days from sys.m_license";

// product_limit is a label, so a changed limit shows up as a sample with new label values, not as
// a different number.
constexpr std::array<std::string_view, 3> kLabels = {"hardware_key", "system_id", "product_limit"};

constexpr MetricRow kMetrics[] = {
    {"expire_days", kGauge, "License expire days from sys.m_service_statistics.",
     "`SYS.M_LICENSE`: `days_between(CURRENT_TIMESTAMP, EXPIRATION_DATE)`",
     "days (negative once expired)"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeLicenseStatus final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  sys.m_service_statistics"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const TableMetric& expire = Table()[M("expire_days")];
    hdb::TextTarget hardware_key, system_id, product_limit;
    hdb::NumberTarget expire_days;
    const std::array<hdb::RowTarget, 4> targets = {&hardware_key, &system_id, &product_limit,
                                                   &expire_days};
    // The number comes last in the select list but is passed to Emit ahead of the labels.
    return ForEachRow(db, kName, kQuery, targets, [&] {
      Emit(sink, expire, expire_days.value,
           {hardware_key.value, system_id.value, product_limit.value});
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeLicenseStatusEntry() {
  static const ScrapeLicenseStatus scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
