#include "collector/collector.h"

#include <string>

#include "collector/catalogue.h"
#include "collector/engine_metrics.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::array<std::string_view, 1> kCollectorLabel = {"collector"};

// Descriptors of the live self-metrics, for the documentation list only: every Exporter
// makes its own live metrics with the same names and help texts.
struct SelfMetricDocs {
  const metrics::Desc scrapes_total{
      std::string(kScrapesTotalName), std::string(kScrapesTotalHelp), {}};
  const metrics::Desc last_scrape_error{
      std::string(kLastScrapeErrorName), std::string(kLastScrapeErrorHelp), {}};
  const metrics::Desc scrape_errors{std::string(kScrapeErrorsName),
                                    std::string(kScrapeErrorsHelp),
                                    {std::string(kScrapeErrorsLabel)}};
};

}  // namespace

const metrics::Desc& scrapeDurationDesc() {
  static const metrics::Desc desc("moltrix_collector_duration_seconds", "Collector time duration.",
                                  {std::string(kCollectorLabel[0])});
  return desc;
}

const metrics::Desc& hanaUpDesc() {
  static const metrics::Desc desc =
      HanaDesc("", "up", "Collector time duration.", std::span<const std::string_view>());
  return desc;
}

const metrics::Desc& hanaInfoDesc() {
  static const metrics::Desc desc =
      HanaDesc("", "info", "Collector time duration.", HanaInfoLabelNames);
  return desc;
}

const std::vector<const CatalogueEntry*>& Catalogue() {
  static const std::vector<const CatalogueEntry*> catalogue = {
      &ScrapeHostResourceUtilizationEntry(),
      &ScrapeServiceStatisticsEntry(),
      &ScrapeLicenseStatusEntry(),
      &ScrapeDisksEntry(),
      &ScrapeSharedMemoryEntry(),
      &ScrapeCsTablesEntry(),
      &ScrapeServiceReplicationEntry(),
      &ScrapeSystemConfigEntry(),
      &ScrapeSystemReplicationEntry(),
      &ScrapeCsUnloadsEntry(),
      &ScrapeCsLoadsEntry(),
      &ScrapeRsTablesEntry(),
  };
  return catalogue;
}

const std::vector<const Scraper*>& Scrapers() {
  static const std::vector<const Scraper*> scrapers = [] {
    std::vector<const Scraper*> list;
    for (const CatalogueEntry* entry : Catalogue()) {
      entry->descriptors();  // makes the collector's descriptors now, before serving
      list.push_back(entry->scraper);
    }
    hanaUpDesc();
    hanaInfoDesc();
    scrapeDurationDesc();
    return list;
  }();
  return scrapers;
}

std::vector<DescriptorInfo> AllDescriptors() {
  static const SelfMetricDocs self;
  std::vector<DescriptorInfo> all = {
      {&self.scrapes_total, metrics::ValueType::kCounter, {}},
      {&self.last_scrape_error, metrics::ValueType::kGauge, {}},
      {&self.scrape_errors, metrics::ValueType::kCounter, {}},
      {&scrapeDurationDesc(), metrics::ValueType::kGauge, {}},
      {&hanaUpDesc(), metrics::ValueType::kGauge, {}},
      {&hanaInfoDesc(), metrics::ValueType::kGauge, {}},
  };
  for (const CatalogueEntry* entry : Catalogue()) {
    for (const DescriptorInfo& info : entry->descriptors()) all.push_back(info);
  }
  return all;
}

}  // namespace moltrix::collector
