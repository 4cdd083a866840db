/*
 * Holds the table of the engine's own metric families, turns its rows into metrics once, and joins
 * them with the collectors' catalogue entries. The shared objects are function-local statics: the
 * first call builds them, with concurrent first calls waiting for it, and later calls only read.
 * Building the scraper list also forces every descriptor into existence, so calling it at start-up
 * moves that work ahead of the first request. The descriptor list puts the engine's families
 * before the collectors'.
 */
#include "collector/collector.h"

#include <string>

#include "collector/catalogue.h"
#include "collector/engine_metrics.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

// The engine's families, named in full. The three self-metrics are live metrics of each
// Exporter (a counter or a gauge by their type; a test holds the page to this table);
// the others are written as constant samples of the kind given here.
constexpr MetricRow kEngineMetrics[] = {
    {kScrapesTotalName, kCounter, kScrapesTotalHelp, "scrape passes of this request (always 2)",
     "passes"},
    {kLastScrapeErrorName, kGauge, kLastScrapeErrorHelp,
     "1 when opening, the ping, the information query or a collector failed in either "
     "pass of this request",
     "0 or 1"},
    {kScrapeErrorsName, kCounter, kScrapeErrorsHelp,
     "passes of this request in which the collector failed; only failing collectors "
     "have a series",
     "passes"},
    {"moltrix_collector_duration_seconds", kGauge, "Collector time duration.",
     "wall time of the connection phase (`collector=\"connection\"`) and of each "
     "collector",
     "seconds"},
    {"hana_up", kGauge, "Collector time duration.",
     "ping and the information query on `SYS.M_DATABASE`", "0 or 1"},
    {"hana_info", kGauge, "Collector time duration.",
     "`SYS.M_DATABASE`: `SYSTEM_ID`, `DATABASE_NAME`, `VERSION` as labels", "always 1"},
};

TableMetric EngineMetric(const MetricRow& row, std::span<const std::string_view> labels) {
  return TableMetric(std::string(row.name), std::vector<std::string>(labels.begin(), labels.end()),
                     row);
}

// Being consteval, the lookup by name happens during compilation. The returned reference points
// into the constant table and so stays valid for the whole process.
consteval const MetricRow& Row(std::string_view name) {
  return kEngineMetrics[IndexOf(kEngineMetrics, name)];
}

// Shared by the error counter and the duration gauge, so both name the collector under the same
// label.
constexpr std::array<std::string_view, 1> kCollectorLabel = {kScrapeErrorsLabel};

// Made once, on the first call, then only read.
struct EngineMetrics {
  // An empty label list makes a family without labels.
  const TableMetric scrapes_total = EngineMetric(Row(kScrapesTotalName), {});
  const TableMetric last_scrape_error = EngineMetric(Row(kLastScrapeErrorName), {});
  const TableMetric scrape_errors = EngineMetric(Row(kScrapeErrorsName), kCollectorLabel);
  const TableMetric duration =
      EngineMetric(Row("moltrix_collector_duration_seconds"), kCollectorLabel);
  const TableMetric up = EngineMetric(Row("hana_up"), {});
  const TableMetric info = EngineMetric(Row("hana_info"), HanaInfoLabelNames);
};
const EngineMetrics& Engine() {
  static const EngineMetrics engine;
  return engine;
}

// The result points at the descriptor inside the given metric, so pass only metrics that live as
// long as the process, such as Engine()'s members. The empty third field is the collector name,
// which marks the family as the engine's own.
DescriptorInfo Info(const TableMetric& m) {
  return {&m.desc, m.kind(), {}, m.row->source, m.row->unit};
}

}  // namespace

// These three hand out references to members of the static Engine() object, so callers may keep
// them until the process ends.
const TableMetric& ScrapeDuration() { return Engine().duration; }
const TableMetric& HanaUp() { return Engine().up; }
const TableMetric& HanaInfo() { return Engine().info; }

const std::vector<const CatalogueEntry*>& Catalogue() {
// Each name in the registration list expands to a call of its entry function and the address of
// the entry returned, for example &ScrapeDisksEntry(). The vector therefore follows the list's
// order, and a name added there appears here without another edit.
#define MOLTRIX_COLLECTOR_ENTRY_ADDRESS(entry) &entry(),
  static const std::vector<const CatalogueEntry*> catalogue = {
      MOLTRIX_COLLECTOR_ENTRIES(MOLTRIX_COLLECTOR_ENTRY_ADDRESS)};
#undef MOLTRIX_COLLECTOR_ENTRY_ADDRESS
  return catalogue;
}

const std::vector<const Scraper*>& Scrapers() {
  // The lambda runs once, during the static's initialization, so the list and the descriptors are
  // complete before any caller sees the result.
  static const std::vector<const Scraper*> scrapers = [] {
    std::vector<const Scraper*> list;
    for (const CatalogueEntry* entry : Catalogue()) {
      entry->descriptors();  // makes the collector's descriptors now, before serving
      list.push_back(entry->scraper);
    }
    // The result is dropped; the call is there to build the engine's metrics at the same moment as
    // the collectors' descriptors.
    Engine();
    return list;
  }();
  return scrapers;
}

std::vector<DescriptorInfo> AllDescriptors() {
  const EngineMetrics& e = Engine();
  // A new vector is built on each call, but its desc pointers refer to objects that stay in place,
  // so entries may outlive the vector.
  std::vector<DescriptorInfo> all = {Info(e.scrapes_total),
                                     Info(e.last_scrape_error),
                                     Info(e.scrape_errors),
                                     Info(e.duration),
                                     Info(e.up),
                                     Info(e.info)};
  for (const CatalogueEntry* entry : Catalogue()) {
    // The entry function returns its vector by value; the loop keeps that temporary alive while
    // each element is copied.
    for (const DescriptorInfo& info : entry->descriptors()) all.push_back(info);
  }
  return all;
}

}  // namespace moltrix::collector
