#include "collector/exporter.h"

#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/percent.h"
#include "collector/engine_metrics.h"
#include "collector/logging.h"
#include "collector/samples.h"
#include "metrics/batching_sink.h"

namespace moltrix::collector {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Relays the descriptor of every sample that reaches it, on the sending thread, each
// distinct one once: a pass sends one sample per row, mostly with the same few
// descriptors.
class DescRelay final : public metrics::MetricSink {
 public:
  explicit DescRelay(metrics::DescSink& out) : out_(out) {}
  void Send(metrics::Sample sample) override { Relay(sample.desc); }
  void SendBatch(std::vector<metrics::Sample>& samples) override {
    const metrics::Desc* last = nullptr;
    for (const metrics::Sample& s : samples) {
      if (s.desc != last || s.desc == nullptr) Relay(s.desc);
      last = s.desc;
    }
    samples.clear();
  }

 private:
  void Relay(const metrics::Desc* desc) {
    {
      std::lock_guard lock(mu_);
      if (!relayed_.insert(desc).second) return;
    }
    out_.Send(desc);
  }

  metrics::DescSink& out_;
  std::mutex mu_;
  std::unordered_set<const metrics::Desc*> relayed_;  // guarded by mu_
};

}  // namespace

std::string BuildConnectionString(const DatabaseConfig& config) {
  std::string dsn = "hdb://";
  AppendPercentEncoded(dsn, config.User);
  dsn += ':';
  AppendPercentEncoded(dsn, config.Password);
  dsn += '@';
  dsn += config.Host;
  dsn += ':';
  dsn += config.Port;
  dsn += "?timeout=";
  dsn += config.Timeout;
  if (const TlsConfig& tls = config.Tls; tls.Enabled) {
    // The server name always travels: it is what TLS=true alone turns into.
    dsn += "&TLSServerName=";
    AppendPercentEncoded(dsn, TlsServerName(config));
    if (!tls.CaFile.empty()) {
      dsn += "&TLSRootCAFile=";
      AppendPercentEncoded(dsn, tls.CaFile);
    }
    if (tls.InsecureSkipVerify) dsn += "&TLSInsecureSkipVerify=true";
  }
  return dsn;
}

std::shared_ptr<Exporter> Exporter::New(std::vector<const Scraper*> scrapers,
                                        const DatabaseConfig& config) {
  return std::shared_ptr<Exporter>(new Exporter(std::move(scrapers), config));
}

Exporter::Exporter(std::vector<const Scraper*> scrapers, const DatabaseConfig& config)
    : dsn_(BuildConnectionString(config)),
      scrapers_(std::move(scrapers)),
      error_(std::string(kLastScrapeErrorName), std::string(kLastScrapeErrorHelp)),
      total_scrapes_(std::string(kScrapesTotalName), std::string(kScrapesTotalHelp)),
      scrape_errors_(std::string(kScrapeErrorsName), std::string(kScrapeErrorsHelp),
                     std::string(kScrapeErrorsLabel)) {}

void Exporter::Describe(metrics::DescSink& sink) {
  DescRelay relay(sink);
  Collect(relay);
}

void Exporter::Collect(metrics::MetricSink& sink) {
  Scrape(sink);
  total_scrapes_.Collect(sink);
  error_.Collect(sink);
  scrape_errors_.Collect(sink);
}

void Exporter::Scrape(metrics::MetricSink& sink) {
  total_scrapes_.Inc();
  const Clock::time_point start = Clock::now();

  Result<std::unique_ptr<hdb::Db>> opened = hdb::Db::Open(dsn_);
  if (!opened.ok()) {
    LogError("Error opening connection to database:", opened.status());
    error_.Set(1);
    return;
  }
  // The handle outlives every result set and collector task below; it is closed
  // explicitly on each way out (and once more, harmlessly, when `opened` goes).
  hdb::Db& db = *opened.value();
  db.SetMaxOpenConns(1);
  db.SetMaxIdleConns(1);
  db.SetConnMaxLifetime(std::chrono::seconds(60));

  if (Status ping = db.Ping(); !ping.ok()) {
    LogError("Error pinging hana:", ping);
    Emit(sink, HanaUp(), 0, {});
    error_.Set(1);
    db.Close().IgnoreError();
    return;
  }

  {
    Result<hdb::Rows> info = db.Query(kInfoQuery);
    if (!info.ok()) {
      LogError("Error up query hana:", info.status());
      Emit(sink, HanaUp(), 0, {});
      error_.Set(1);
      db.Close().IgnoreError();
      return;
    }
    Emit(sink, HanaUp(), 1, {});

    hdb::Rows& rows = info.value();
    hdb::TextTarget sid, db_name, db_version;
    const std::array<hdb::RowTarget, 3> targets = {&sid, &db_name, &db_version};
    Status read;
    while (read.ok() && rows.Next()) read = rows.Scan(targets);
    if (read.ok()) read = rows.Err();
    rows.Close().IgnoreError();
    // An unreadable information row, or a failed fetch, leaves the pass without knowing
    // which database answered: it is reported like a failed information query, but
    // "hana_up" 1 has already gone out.
    if (!read.ok()) {
      LogError("Error up query hana:", read);
      error_.Set(1);
      db.Close().IgnoreError();
      return;
    }
    Emit(sink, HanaInfo(), 1,
         {std::move(sid.value), std::move(db_name.value), std::move(db_version.value)});
  }
  Emit(sink, ScrapeDuration(), SecondsSince(start), {"connection"});

  // The collectors take turns on the pass's own thread: they share one connection, so
  // they would wait for each other anyway, and no thread is started or woken for them.
  for (const Scraper* scraper : scrapers_) RunCollector(*scraper, db, sink);

  db.Close().IgnoreError();
}

void Exporter::RunCollector(const Scraper& scraper, hdb::Db& db, metrics::MetricSink& out) {
  metrics::BatchingSink sink(out);
  std::string label = "collect.";
  label += scraper.Name();
  const Clock::time_point start = Clock::now();
  Status status;
  try {
    status = scraper.Scrape(db, sink);
  } catch (const std::exception& e) {
    status = Status::Error(std::string("collector failed: ") + e.what());
  }
  if (!status.ok()) {
    LogError("Error scraping for " + label + ":", status);
    scrape_errors_.Inc(label);
    error_.Set(1);
  }
  Emit(sink, ScrapeDuration(), SecondsSince(start), {std::move(label)});
}

}  // namespace moltrix::collector
