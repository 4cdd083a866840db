// Per service volume and secondary, from SYS.M_SERVICE_REPLICATION: whether the secondary
// is active and fully recoverable, and the replication status, each decoded from its word.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_service_replication";
// Nine columns for nine targets. REPLICATION_MODE stands just before REPLICATION_STATUS, which is
// why Scrape needs a target for it although no metric uses it.
constexpr std::string_view kQuery =
    " SELECT "
    "HOST,PORT,VOLUME_ID,SECONDARY_HOST,SECONDARY_PORT,SECONDARY_ACTIVE_STATUS,SECONDARY_FULLY_"
    "RECOVERABLE,REPLICATION_MODE,REPLICATION_STATUS   from SYS.M_SERVICE_REPLICATION;";
// These five names identify a volume and its secondary, and are filled by position from the first
// five columns. The replication mode is left out, so a change of mode does not start a new series.
constexpr std::array<std::string_view, 5> serviceReplicationLabels = {
    "host", "port", "volume_id", "secondary_host", "secondary_port"};

struct Descs {
  const metrics::Desc serviceReplicationSecondaryActiveStatusDesc = HanaDesc(
      kName, "secondary_active_status", "Secondary Active Status.", serviceReplicationLabels);
  const metrics::Desc serviceReplicationSecondaryFullRecoverableDesc =
      HanaDesc(kName, "secondary_fully_recoverable", "Indicates if secondary is fully recoverable.",
               serviceReplicationLabels);
  const metrics::Desc serviceReplicationReplicationStatusDesc =
      HanaDesc(kName, "replication_status", "Replication Status.", serviceReplicationLabels);
};
// One shared set, built on first use; Scrape holds a reference to it and Descriptors returns
// pointers into it.
const Descs& D() {
  static const Descs descs;
  return descs;
}

class ScrapeServiceReplication final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  M_SERVICE_REPLICATION;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const Descs& d = D();
    hdb::TextTarget host, port, volume, secondary_host, secondary_port;
    // The three words are fetched as text and decoded later in the row callback, so a word unknown
    // to parseStatus does not by itself fail the read.
    hdb::RawTextTarget active, recoverable, replication_status;
    hdb::TextTarget replication_mode;  // read (a NULL fails the row), not reported
    // Position ties each target to its column. Without the replication_mode slot,
    // replication_status would line up with the mode column.
    const std::array<hdb::RowTarget, 9> targets = {
        &host,   &port,        &volume,           &secondary_host,    &secondary_port,
        &active, &recoverable, &replication_mode, &replication_status};
    // A row gives up to three samples. For example YES, FALSE and SYNCING become 1, 0 and 4, while
    // a replication status that is neither a listed word nor a number leaves just the first two.
    return ForEachRow(db, kQuery, targets, [&] {
      RowSamples row(
          sink, {host.value, port.value, volume.value, secondary_host.value, secondary_port.value});
      // Each word that does not decode loses only its own sample.
      if (std::optional<double> v = parseStatus(active.value)) {
        row.Gauge(d.serviceReplicationSecondaryActiveStatusDesc, *v);
      }
      // The result is not a plain yes or no: UNKNOWN decodes to 2, so a reader of this metric
      // should test for 1, not for non-zero.
      if (std::optional<double> v = parseStatus(recoverable.value)) {
        row.Gauge(d.serviceReplicationSecondaryFullRecoverableDesc, *v);
      }
      if (std::optional<double> v = parseStatus(replication_status.value)) {
        row.Gauge(d.serviceReplicationReplicationStatusDesc, *v);
      }
    });
  }
};

// A metric added to Descs has to be listed here too, with the type that Scrape uses when it emits
// it.
std::vector<DescriptorInfo> Descriptors() {
  const Descs& d = D();
  return {{&d.serviceReplicationSecondaryActiveStatusDesc, metrics::ValueType::kGauge, kName},
          {&d.serviceReplicationSecondaryFullRecoverableDesc, metrics::ValueType::kGauge, kName},
          {&d.serviceReplicationReplicationStatusDesc, metrics::ValueType::kGauge, kName}};
}

}  // namespace

const CatalogueEntry& ScrapeServiceReplicationEntry() {
  static const ScrapeServiceReplication scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
