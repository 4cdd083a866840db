// The collector contract and the catalogue of the twelve database collectors.
//
// A Scraper sends its fixed query through the pass's database handle, turns each result
// row into constant samples and hands them to the pass's metric sink. Scrapers are
// stateless: the twelve catalogue values live for the whole process and serve every
// request and every thread at once.
//
// Thread-safety: everything here may be called from any number of threads at once.
// Ownership: the catalogue owns the Scraper values and the descriptors; callers hold
// plain pointers, valid until the process ends.
#pragma once

#include <string_view>
#include <vector>

#include "base/status.h"
#include "hdb/db.h"
#include "metrics/desc.h"
#include "metrics/metric.h"
#include "metrics/sinks.h"

namespace moltrix::collector {

class Scraper {
 public:
  Scraper() = default;
  Scraper(const Scraper&) = delete;
  Scraper& operator=(const Scraper&) = delete;
  virtual ~Scraper() = default;

  // The help line of the collector's "collect.NAME" switch.
  virtual std::string_view Help() const = 0;
  // The collector's name: the switch is "collect." + Name(), and the scrape pass labels
  // the collector's duration sample and error series with the same text.
  virtual std::string_view Name() const = 0;
  // Runs the collector's query on `db` and writes its samples into `sink`. Returns the
  // first error met (a refused query, an unreadable row, a failed fetch); samples
  // written before the error stay in the sink. Never throws.
  virtual Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const = 0;
};

// The twelve collectors, in the catalogue's declaration order. Every collector's
// descriptors are made by the first call; call it once at start-up, before serving.
const std::vector<const Scraper*>& Scrapers();

// One metric family that the scrape engine or a collector can write, as its table
// declares it (collector/metric_table.h): the samples carry this kind.
struct DescriptorInfo {
  const metrics::Desc* desc = nullptr;
  metrics::ValueType type = metrics::ValueType::kGauge;
  // The collector's Name(), or empty for the scrape engine's own families.
  std::string_view collector;
  // For the reference: where the value comes from, and its unit.
  std::string_view source;
  std::string_view unit;
};

// Every family the exporter can write besides the process metrics: the engine's
// (its three self-metrics, "hana_up", "hana_info", the collector durations) and then
// each collector's, in catalogue order. The pointers are valid until the process ends.
// The self-metrics' entries describe families that each Exporter writes from metrics
// of its own; they serve documentation, not registration.
std::vector<DescriptorInfo> AllDescriptors();

}  // namespace moltrix::collector
