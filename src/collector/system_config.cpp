// The persistence log mode (global.ini, section persistence, default layer) as a number:
// 0 for normal, 1 for overwrite.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "system_config";
// The four conditions single out one setting. If no row matches, the callback does not run and no
// sample is sent, unlike a row with a NULL value.
constexpr std::string_view kQuery =
    "SELECT VALUE as LOG_MODE FROM M_INIFILE_CONTENTS WHERE FILE_NAME = 'global.ini' AND "
    "SECTION = 'persistence' AND  LAYER_NAME='DEFAULT' AND  KEY='log_mode';";

// The empty span means no labels, which is why Emit is given an empty value list; two rows would
// therefore give samples that cannot be told apart.
const metrics::Desc& logModeSystemDesc() {
  static const metrics::Desc desc =
      HanaDesc(kName, "log_mode", "log_mode of the current system layer,0 (normal), 1(overwrite)",
               std::span<const std::string_view>());
  return desc;
}

class ScrapeSystemConfig final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  system ini config;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const metrics::Desc& desc = logModeSystemDesc();
    // A nullable target lets the callback tell NULL from text through its valid flag.
    hdb::NullableTextTarget log_mode;
    const std::array<hdb::RowTarget, 1> targets = {&log_mode};
    return ForEachRow(db, kQuery, targets, [&] {
      // An unset (NULL) value reads as the default mode, normal.
      std::optional<double> value = log_mode.valid ? parseConfigString(log_mode.value) : 0.0;
      // Overwrite gives 1 and normal gives 0; other text that is not a number gives no sample, so
      // it cannot pass for the default.
      if (value) Emit(sink, desc, metrics::ValueType::kGauge, *value, {});
    });
  }
};

std::vector<DescriptorInfo> Descriptors() {
  return {{&logModeSystemDesc(), metrics::ValueType::kGauge, kName}};
}

}  // namespace

const CatalogueEntry& ScrapeSystemConfigEntry() {
  static const ScrapeSystemConfig scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
