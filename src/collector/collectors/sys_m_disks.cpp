// Volume sizes from SYS.M_DISKS: total and used size per host, path and usage type.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_disks";
// No filter, order or row limit: the number of samples grows with the view, two for each row.
constexpr std::string_view kQuery =
    "SELECT HOST,PATH,USAGE_TYPE,TOTAL_SIZE,USED_SIZE FROM SYS.M_DISKS";

// These names are paired by position with the values given to RowSamples in Scrape, so a change of
// order has to be made in both places.
constexpr std::array<std::string_view, 3> kLabels = {"host", "path", "usage_type"};

constexpr MetricRow kMetrics[] = {
    {"total_size", kGauge, "Volume Size.", "`SYS.M_DISKS.TOTAL_SIZE`", "bytes"},
    {"used_size", kGauge, "Volume Used Space.", "`SYS.M_DISKS.USED_SIZE`", "bytes"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeDisks final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_DISKS;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const MetricTable& t = Table();
    hdb::TextTarget host, path, usage_type;
    hdb::NumberTarget total_size, used_size;
    const std::array<hdb::RowTarget, 5> targets = {&host, &path, &usage_type, &total_size,
                                                   &used_size};
    // The lambda captures by reference and so sees what the targets hold at the time of the call.
    // A row with TOTAL_SIZE 500 and USED_SIZE 200 gives the samples 500 and 200 under the same
    // host, path and usage type; no free size is derived.
    return ForEachRow(db, kName, kQuery, targets, [&] {
      RowSamples row(sink, {host.value, path.value, usage_type.value});
      row.Sample(t[M("total_size")], total_size.value);
      row.Sample(t[M("used_size")], used_size.value);
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeDisksEntry() {
  static const ScrapeDisks scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
