// Per-service figures from SYS.M_SERVICE_STATISTICS: the decoded active status, the time
// since start, CPU, memory, request and thread figures.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_service_statistics";
// Seventeen columns, matched by position with the targets in Scrape. DURATION is computed by the
// database from its own SYS_TIMESTAMP, so the collector's clock plays no part: a start at 10:00:00
// read at 10:01:30 gives 90. The start time comes first in seconds_between, which keeps the result
// positive.
constexpr std::string_view kQuery =
    " select SERVICE_NAME,HOST,PORT,ACTIVE_STATUS, "
    "seconds_between(TO_SECONDDATE(START_TIME),TO_SECONDDATE(SYS_TIMESTAMP)) as DURATION, "
    "PROCESS_CPU_TIME,TOTAL_CPU_TIME,TOTAL_CPU,PROCESS_PHYSICAL_MEMORY,PHYSICAL_MEMORY,"
    "REQUESTS_PER_SEC,RESPONSE_TIME,FINISHED_NON_INTERNAL_REQUEST_COUNT,ACTIVE_REQUEST_COUNT,"
    "PENDING_REQUEST_COUNT,ACTIVE_THREAD_COUNT,THREAD_COUNT from SYS.M_SERVICE_STATISTICS\t";
// The label order (name, status, host, port) differs from the column order.
constexpr std::array<std::string_view, 4> serviceStatisticsLabels = {
    "service_name", "service_status", "host", "port"};

// Fixes the metric group and the four labels for the descriptors below, so they cannot drift
// apart; RowSamples in Scrape supplies one label set for them all. The help text is taken by value
// so that it can be moved on.
metrics::Desc StatDesc(std::string_view name, std::string help) {
  return HanaDesc(kName, name, std::move(help), serviceStatisticsLabels);
}

// Fourteen metrics come from seventeen columns: service name, host and port serve as labels only,
// while the active status is both a label and a metric.
struct Descs {
  const metrics::Desc serviceStatisticsActiveStatusDesc =
      StatDesc("status", "Service Active Status from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsDurationDesc =
      StatDesc("status_duration_seconds",
               "Current service status duration (seconds) from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsProcessCPUTimeDesc =
      StatDesc("process_cpu_time",
               "CPU usage of current process since start from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsTotalCPUTimeDesc = StatDesc(
      "total_cpu_time", "CPU usage of all processes\tsince start from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsTotalCPUDesc =
      StatDesc("total_cpu", "CPU usage of all processes from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsProcessPhysicalMemoryDesc = StatDesc(
      "process_physical_memory", "Process physical memory usage from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsPhysicalMemoryDesc =
      StatDesc("physical_memory", "Process physical memory usage from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsRequestsPerSecDesc = StatDesc(
      "requests_per_sec",
      "Requests per second. Average over last 1000 requests from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsResponseTimeDesc = StatDesc(
      "response_time",
      "Request response time. Average over last 1000 requests from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsFinishedNonInternalRequestCountDesc = StatDesc(
      "finished_non_internal_request_count", "Finished requests from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsActiveRequestCountDesc =
      StatDesc("active_request_count", "Number of active requests from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsPendingRequestCountDesc = StatDesc(
      "pending_request_count", "Number of pending requests from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsActiveThreadCountDesc =
      StatDesc("active_thread_count", "active_thread_count from sys.m_service_statistics.");
  const metrics::Desc serviceStatisticsThreadCountDesc =
      StatDesc("thread_count", "active_thread_count from sys.m_service_statistics.");
};
// The members are built together on the first call, whether that comes from Scrape or from
// Descriptors. They are const and are not rebuilt, so later calls just return the same reference.
const Descs& D() {
  static const Descs descs;
  return descs;
}

class ScrapeServiceStatistics final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_SERVICE_STATISTICS"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const Descs& d = D();
    hdb::TextTarget service, host, port;
    // Kept as text because it is used twice: unchanged as the service_status label and decoded as
    // the value of the status metric.
    hdb::RawTextTarget status;
    // One target per figure, thirteen in all. They are declared outside the callback and refilled
    // for each row, so a value has to be used before the next row is read.
    hdb::NumberTarget duration, process_cpu_time, total_cpu_time, total_cpu,
        process_physical_memory, physical_memory, requests_per_sec, response_time,
        finished_requests, active_requests, pending_requests, active_threads, threads;
    // The order here is that of the SELECT list, not that of the labels. The thirteen number
    // targets share a type, so two neighbours exchanged by mistake would still compile and would
    // report each figure under the other's name.
    const std::array<hdb::RowTarget, 17> targets = {&service,
                                                    &host,
                                                    &port,
                                                    &status,
                                                    &duration,
                                                    &process_cpu_time,
                                                    &total_cpu_time,
                                                    &total_cpu,
                                                    &process_physical_memory,
                                                    &physical_memory,
                                                    &requests_per_sec,
                                                    &response_time,
                                                    &finished_requests,
                                                    &active_requests,
                                                    &pending_requests,
                                                    &active_threads,
                                                    &threads};
    // A row gives fourteen samples, or thirteen when the status word does not decode. The Status
    // that ForEachRow returns is passed on unchanged.
    return ForEachRow(db, kQuery, targets, [&] {
      // Status moves from fourth column to second label: a row of indexserver, h1, 30003, YES is
      // labelled service_name indexserver, service_status YES, host h1, port 30003. As the raw
      // word is part of the label set, a service going from STARTING to YES continues under new
      // series for each of its metrics.
      RowSamples row(sink, {service.value, status.value, host.value, port.value});
      // A status word that does not decode loses only its own sample.
      if (std::optional<double> active = parseStatus(status.value)) {
        // The decoded number stands beside the word in the label: YES gives 1, NO gives 0,
        // STARTING gives 3 and STOPPING gives 4.
        row.Gauge(d.serviceStatisticsActiveStatusDesc, *active);
      }
      // From here on the samples do not depend on the status check, so a service with an unlisted
      // status word still reports its figures. Its word still appears in their service_status
      // label.
      row.Gauge(d.serviceStatisticsDurationDesc, duration.value);
      row.Gauge(d.serviceStatisticsProcessCPUTimeDesc, process_cpu_time.value);
      row.Gauge(d.serviceStatisticsTotalCPUTimeDesc, total_cpu_time.value);
      row.Gauge(d.serviceStatisticsTotalCPUDesc, total_cpu.value);
      row.Gauge(d.serviceStatisticsProcessPhysicalMemoryDesc, process_physical_memory.value);
      row.Gauge(d.serviceStatisticsPhysicalMemoryDesc, physical_memory.value);
      row.Gauge(d.serviceStatisticsRequestsPerSecDesc, requests_per_sec.value);
      row.Gauge(d.serviceStatisticsResponseTimeDesc, response_time.value);
      // The three request counts go out through Counter and the other figures through Gauge;
      // Descriptors must list the same choice for each.
      row.Counter(d.serviceStatisticsFinishedNonInternalRequestCountDesc, finished_requests.value);
      row.Counter(d.serviceStatisticsActiveRequestCountDesc, active_requests.value);
      row.Counter(d.serviceStatisticsPendingRequestCountDesc, pending_requests.value);
      row.Gauge(d.serviceStatisticsActiveThreadCountDesc, active_threads.value);
      row.Gauge(d.serviceStatisticsThreadCountDesc, threads.value);
    });
  }
};

// Gives the catalogue the type of each metric without running the query. Nothing ties this list to
// the calls in Scrape, so a metric added, removed or retyped has to be changed in both places.
std::vector<DescriptorInfo> Descriptors() {
  const Descs& d = D();
  constexpr auto kGauge = metrics::ValueType::kGauge;
  constexpr auto kCounter = metrics::ValueType::kCounter;
  return {{&d.serviceStatisticsActiveStatusDesc, kGauge, kName},
          {&d.serviceStatisticsDurationDesc, kGauge, kName},
          {&d.serviceStatisticsProcessCPUTimeDesc, kGauge, kName},
          {&d.serviceStatisticsTotalCPUTimeDesc, kGauge, kName},
          {&d.serviceStatisticsTotalCPUDesc, kGauge, kName},
          {&d.serviceStatisticsProcessPhysicalMemoryDesc, kGauge, kName},
          {&d.serviceStatisticsPhysicalMemoryDesc, kGauge, kName},
          {&d.serviceStatisticsRequestsPerSecDesc, kGauge, kName},
          {&d.serviceStatisticsResponseTimeDesc, kGauge, kName},
          {&d.serviceStatisticsFinishedNonInternalRequestCountDesc, kCounter, kName},
          {&d.serviceStatisticsActiveRequestCountDesc, kCounter, kName},
          {&d.serviceStatisticsPendingRequestCountDesc, kCounter, kName},
          {&d.serviceStatisticsActiveThreadCountDesc, kGauge, kName},
          {&d.serviceStatisticsThreadCountDesc, kGauge, kName}};
}

}  // namespace

// Both objects are static: the entry holds the scraper's address, and callers receive a reference
// to the entry. The scraper comes first so that it exists when the entry is built.
const CatalogueEntry& ScrapeServiceStatisticsEntry() {
  static const ScrapeServiceStatistics scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
