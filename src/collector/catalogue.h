// What each collector file hands to the catalogue (internal to the collector module).
//
// Every entry is a process-wide constant: the stateless Scraper, its query text as sent
// to the database, and its descriptors (made on the first call, then only read).
#pragma once

#include <string_view>
#include <vector>

#include "collector/collector.h"

namespace moltrix::collector {

struct CatalogueEntry {
  const Scraper* scraper = nullptr;
  std::string_view query;
  std::vector<DescriptorInfo> (*descriptors)() = nullptr;
};

// One per collector file, named after the collector type.
const CatalogueEntry& ScrapeHostResourceUtilizationEntry();
const CatalogueEntry& ScrapeServiceStatisticsEntry();
const CatalogueEntry& ScrapeLicenseStatusEntry();
const CatalogueEntry& ScrapeDisksEntry();
const CatalogueEntry& ScrapeSharedMemoryEntry();
const CatalogueEntry& ScrapeCsTablesEntry();
const CatalogueEntry& ScrapeServiceReplicationEntry();
const CatalogueEntry& ScrapeSystemConfigEntry();
const CatalogueEntry& ScrapeSystemReplicationEntry();
const CatalogueEntry& ScrapeCsUnloadsEntry();
const CatalogueEntry& ScrapeCsLoadsEntry();
const CatalogueEntry& ScrapeRsTablesEntry();

// The twelve entries in declaration order.
const std::vector<const CatalogueEntry*>& Catalogue();

}  // namespace moltrix::collector
