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

// The registration list: every collector, in the order the start-up lines, the page and
// the reference list them. Each name is the entry function its file defines
// (collector/collectors/NAME.cpp); adding a collector adds its file, one line here and
// its case file tests/fixtures/collectors/NAME.json.
#define MOLTRIX_COLLECTOR_ENTRIES(X)    \
  X(ScrapeHostResourceUtilizationEntry) \
  X(ScrapeServiceStatisticsEntry)       \
  X(ScrapeLicenseStatusEntry)           \
  X(ScrapeDisksEntry)                   \
  X(ScrapeSharedMemoryEntry)            \
  X(ScrapeCsTablesEntry)                \
  X(ScrapeServiceReplicationEntry)      \
  X(ScrapeSystemConfigEntry)            \
  X(ScrapeSystemReplicationEntry)       \
  X(ScrapeCsUnloadsEntry)               \
  X(ScrapeCsLoadsEntry)                 \
  X(ScrapeRsTablesEntry)

#define MOLTRIX_DECLARE_COLLECTOR_ENTRY(entry) const CatalogueEntry& entry();
MOLTRIX_COLLECTOR_ENTRIES(MOLTRIX_DECLARE_COLLECTOR_ENTRY)
#undef MOLTRIX_DECLARE_COLLECTOR_ENTRY

// The entries in the registration list's order.
const std::vector<const CatalogueEntry*>& Catalogue();

}  // namespace moltrix::collector
