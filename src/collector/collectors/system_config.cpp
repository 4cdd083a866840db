// The persistence log mode (global.ini, section persistence, default layer) as a number:
// 0 for normal, 1 for overwrite.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "system_config";
constexpr std::string_view kQuery =
    "SELECT VALUE as LOG_MODE FROM M_INIFILE_CONTENTS WHERE FILE_NAME = 'global.ini' AND "
    "SECTION = 'persistence' AND  LAYER_NAME='DEFAULT' AND  KEY='log_mode';";

constexpr MetricRow kMetrics[] = {
    {"log_mode", kGauge, "log_mode of the current system layer,0 (normal), 1(overwrite)",
     "`M_INIFILE_CONTENTS.VALUE` of `global.ini`, section `persistence`, key `log_mode`, "
     "layer `DEFAULT`",
     "normal 0, overwrite 1"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, std::span<const std::string_view>());
  return table;
}

class ScrapeSystemConfig final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  system ini config;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const TableMetric& log_mode_metric = Table()[M("log_mode")];
    hdb::NullableTextTarget log_mode;
    const std::array<hdb::RowTarget, 1> targets = {&log_mode};
    return ForEachRow(db, kName, kQuery, targets, [&] {
      // An unset (NULL) value reads as the default mode, normal.
      std::optional<double> value = log_mode.valid ? parseConfigString(log_mode.value) : 0.0;
      if (value) Emit(sink, log_mode_metric, *value, {});
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeSystemConfigEntry() {
  static const ScrapeSystemConfig scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
