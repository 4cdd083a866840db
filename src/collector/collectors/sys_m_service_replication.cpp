// Per service volume and secondary, from SYS.M_SERVICE_REPLICATION: whether the secondary
// is active and fully recoverable, and the replication status, each decoded from its word.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_service_replication";
// The column name SECONDARY_FULLY_RECOVERABLE is split over two literals that must join without a
// blank. Rows are not filtered, so services in any replication state are read.
constexpr std::string_view kQuery =
    " SELECT "
    "HOST,PORT,VOLUME_ID,SECONDARY_HOST,SECONDARY_PORT,SECONDARY_ACTIVE_STATUS,SECONDARY_FULLY_"
    "RECOVERABLE,REPLICATION_MODE,REPLICATION_STATUS   from SYS.M_SERVICE_REPLICATION;";

// REPLICATION_MODE is not among the labels, so a change of mode leaves the label values of a
// service as they were.
constexpr std::array<std::string_view, 5> kLabels = {"host", "port", "volume_id", "secondary_host",
                                                     "secondary_port"};

// One decoder serves all three columns, so the words listed in the unit texts share one numbering:
// NO, FALSE and ERROR are 0, and UNKNOWN is 2 in both status columns.
constexpr MetricRow kMetrics[] = {
    {"secondary_active_status", kGauge, "Secondary Active Status.",
     "`SYS.M_SERVICE_REPLICATION.SECONDARY_ACTIVE_STATUS`, decoded",
     "YES 1, NO 0, UNKNOWN 2, STARTING 3, STOPPING 4"},
    {"secondary_fully_recoverable", kGauge, "Indicates if secondary is fully recoverable.",
     "`SYS.M_SERVICE_REPLICATION.SECONDARY_FULLY_RECOVERABLE`, decoded", "TRUE 1, FALSE 0"},
    {"replication_status", kGauge, "Replication Status.",
     "`SYS.M_SERVICE_REPLICATION.REPLICATION_STATUS`, decoded",
     "ACTIVE 1, ERROR 0, UNKNOWN 2, INITIALIZING 3, SYNCING 4"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeServiceReplication final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  M_SERVICE_REPLICATION;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const MetricTable& t = Table();
    hdb::TextTarget host, port, volume, secondary_host, secondary_port;
    // The three words that go through parseStatus are read as raw text, unlike the label values.
    hdb::RawTextTarget active, recoverable, replication_status;
    hdb::TextTarget replication_mode;  // read (a NULL fails the row), not reported
    const std::array<hdb::RowTarget, 9> targets = {
        &host,   &port,        &volume,           &secondary_host,    &secondary_port,
        &active, &recoverable, &replication_mode, &replication_status};
    return ForEachRow(db, kName, kQuery, targets, [&] {
      RowSamples row(
          sink, {host.value, port.value, volume.value, secondary_host.value, secondary_port.value});
      // Each word that does not decode loses only its own sample.
      if (std::optional<double> v = parseStatus(active.value)) {
        // The condition tests whether a value is present, not whether it is non-zero: NO decodes
        // to 0 and is still reported.
        row.Sample(t[M("secondary_active_status")], *v);
      }
      // A row with YES, TRUE and SYNCING gives 1, 1 and 4, following the unit texts in kMetrics.
      if (std::optional<double> v = parseStatus(recoverable.value)) {
        row.Sample(t[M("secondary_fully_recoverable")], *v);
      }
      if (std::optional<double> v = parseStatus(replication_status.value)) {
        row.Sample(t[M("replication_status")], *v);
      }
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeServiceReplicationEntry() {
  static const ScrapeServiceReplication scraper;
  // The lambda captures nothing and puts off the call of Table() until the descriptors are asked
  // for.
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
