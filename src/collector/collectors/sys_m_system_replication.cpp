// The system replication status per site pair, from SYS.M_SYSTEM_REPLICATION.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_system_replication";
// The column name REPLICATION_STATUS is split over two literals that must join without a blank.
constexpr std::string_view kQuery =
    "select "
    "SITE_NAME,SITE_ID,SECONDARY_SITE_NAME,SECONDARY_SITE_ID,REPLICATION_MODE,REPLICATION_"
    "STATUS,OPERATION_MODE,TIER from SYS.M_SYSTEM_REPLICATION;";

// Both modes are labels, so switching either one gives the status sample a new set of label
// values, and the old set gets no further samples from that row.
constexpr std::array<std::string_view, 7> kLabels = {
    "site_name",      "site_id", "secondary_site_name", "secondary_site_id", "replication_mode",
    "operation_mode", "tier"};

constexpr MetricRow kMetrics[] = {
    {"status", kGauge, "system replication Status, 1(ACTIVE).",
     "`SYS.M_SYSTEM_REPLICATION.REPLICATION_STATUS`, decoded",
     "ACTIVE 1, ERROR 0, UNKNOWN 2, INITIALIZING 3, SYNCING 4"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeSystemReplication final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_SYSTEM_REPLICATION;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const TableMetric& status_metric = Table()[M("status")];
    hdb::TextTarget site_name, site_id, secondary_site_name, secondary_site_id, replication_mode,
        operation_mode, tier;
    hdb::RawTextTarget status;
    // Eight targets for seven labels: the status sits sixth, where the query selects it, and is
    // the only one that supplies the sample's value.
    const std::array<hdb::RowTarget, 8> targets = {
        &site_name,        &site_id, &secondary_site_name, &secondary_site_id,
        &replication_mode, &status,  &operation_mode,      &tier};
    return ForEachRow(db, kName, kQuery, targets, [&] {
      std::optional<double> value = parseStatus(status.value);
      // The return leaves only the callback, so a word that does not decode costs this row its
      // single sample. ERROR decodes to 0, which counts as a present value and is emitted; SYNCING
      // gives 4.
      if (!value) return;
      // The status column, between the two modes in the query, is not a label.
      Emit(sink, status_metric, *value,
           {site_name.value, site_id.value, secondary_site_name.value, secondary_site_id.value,
            replication_mode.value, operation_mode.value, tier.value});
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeSystemReplicationEntry() {
  // Declared ahead of the entry, which holds its address; as function-local statics both live
  // until program exit.
  static const ScrapeSystemReplication scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
