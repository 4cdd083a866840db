// The system replication status per site pair, from SYS.M_SYSTEM_REPLICATION.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_system_replication";
// REPLICATION_STATUS is the sixth of eight columns and supplies the value; the other seven supply
// the labels.
constexpr std::string_view kQuery =
    "select "
    "SITE_NAME,SITE_ID,SECONDARY_SITE_NAME,SECONDARY_SITE_ID,REPLICATION_MODE,REPLICATION_"
    "STATUS,OPERATION_MODE,TIER from SYS.M_SYSTEM_REPLICATION;";
// Both modes and the tier belong to the identity, so a change in one of them starts a new series
// for the same pair of sites.
constexpr std::array<std::string_view, 7> systemReplicationLabels = {
    "site_name",      "site_id", "secondary_site_name", "secondary_site_id", "replication_mode",
    "operation_mode", "tier"};

// The one descriptor is created on first use and kept, so Scrape and Descriptors share it.
const metrics::Desc& systemReplicationStatusDesc() {
  static const metrics::Desc desc =
      HanaDesc(kName, "status", "system replication Status, 1(ACTIVE).", systemReplicationLabels);
  return desc;
}

class ScrapeSystemReplication final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_SYSTEM_REPLICATION;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const metrics::Desc& desc = systemReplicationStatusDesc();
    hdb::TextTarget site_name, site_id, secondary_site_name, secondary_site_id, replication_mode,
        operation_mode, tier;
    hdb::RawTextTarget status;
    // Follows the column order, with status between the two modes; the label list passed to Emit
    // skips it.
    const std::array<hdb::RowTarget, 8> targets = {
        &site_name,        &site_id, &secondary_site_name, &secondary_site_id,
        &replication_mode, &status,  &operation_mode,      &tier};
    return ForEachRow(db, kQuery, targets, [&] {
      // ACTIVE becomes 1, SYNCING 4, INITIALIZING 3 and ERROR 0; a text that is not a listed word
      // is tried as a number.
      std::optional<double> value = parseStatus(status.value);
      // Leaves only this callback, so the row gives no sample and the scrape is not marked as
      // failed by it.
      if (!value) return;
      // The status column, between the two modes in the query, is not a label.
      Emit(sink, desc, metrics::ValueType::kGauge, *value,
           {site_name.value, site_id.value, secondary_site_name.value, secondary_site_id.value,
            replication_mode.value, operation_mode.value, tier.value});
    });
  }
};

// The gauge type must match the one passed to Emit.
std::vector<DescriptorInfo> Descriptors() {
  return {{&systemReplicationStatusDesc(), metrics::ValueType::kGauge, kName}};
}

}  // namespace

const CatalogueEntry& ScrapeSystemReplicationEntry() {
  static const ScrapeSystemReplication scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
