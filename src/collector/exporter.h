// The Exporter: the metrics collector that one request on the metrics page works with.
//
// Every Describe and every Collect runs one complete scrape pass: open a database
// handle (one pooled connection), ping, read which database answers, then run every
// enabled Scraper in turn on that one handle (on the pass's own thread: they share the
// one connection), time each, count failures, and close the handle. Collect then adds the
// Exporter's three self-metrics:
//   moltrix_scrapes_total, moltrix_last_scrape_error, moltrix_scrape_errors_total.
// Failures inside a pass are logged at error level and counted, never returned.
//
// Thread-safety: Describe and Collect may run from any thread; the self-metrics take
// concurrent updates. The registry calls them one after the other.
// Ownership: the Exporter copies the configuration it needs (the connection string
// holds the password, percent-encoded; it is never logged). The Scraper pointers must
// outlive the Exporter (the catalogue's values live for the whole process).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "collector/collector.h"
#include "config.h"
#include "metrics/live.h"
#include "metrics/sinks.h"

namespace moltrix::collector {

// "hdb://USER:PASSWORD@HOST:PORT?timeout=TIMEOUT" with USER and PASSWORD
// percent-encoded (every byte but ASCII letters, digits and "-._~" as %XX) and HOST,
// PORT and TIMEOUT as given. With TLS on, followed by "&TLSServerName=NAME" (the TLS
// server name, else HOST), "&TLSRootCAFile=FILE" when a CA file is set and
// "&TLSInsecureSkipVerify=true" when verification is off, each value percent-encoded.
std::string BuildConnectionString(const DatabaseConfig& config);

class Exporter final : public metrics::Collector {
 public:
  // Builds the connection string and the three self-metrics. No I/O; cannot fail.
  static std::shared_ptr<Exporter> New(std::vector<const Scraper*> scrapers,
                                       const DatabaseConfig& config);

  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // Runs a scrape pass into a private sink and hands the descriptor of every sample
  // that arrives there to `sink`, each distinct one once, in order of first arrival.
  // Returns after the pass has ended and every descriptor has been handed on.
  void Describe(metrics::DescSink& sink) override;

  // Runs a scrape pass into `sink`, then writes moltrix_scrapes_total,
  // moltrix_last_scrape_error and one moltrix_scrape_errors_total sample per collector
  // that has failed so far.
  void Collect(metrics::MetricSink& sink) override;

 private:
  Exporter(std::vector<const Scraper*> scrapers, const DatabaseConfig& config);

  void Scrape(metrics::MetricSink& sink);
  void RunCollector(const Scraper& scraper, hdb::Db& db, metrics::MetricSink& sink);

  const std::string dsn_;
  const std::vector<const Scraper*> scrapers_;
  metrics::Gauge error_;
  metrics::Counter total_scrapes_;
  metrics::CounterVec scrape_errors_;
};

}  // namespace moltrix::collector
