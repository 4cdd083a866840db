// Per-service figures from SYS.M_SERVICE_STATISTICS: the decoded active status, the time
// since start, CPU, memory, request and thread figures.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"
#include "collector/value.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_service_statistics";
// DURATION is computed in the database from two columns of the same row, so the collector's clock
// plays no part: START_TIME 10:00:00 and SYS_TIMESTAMP 10:02:30 give 150. TO_SECONDDATE first
// reduces both to whole seconds. The expression takes one place in the select list, which makes 17
// columns for the 17 targets in Scrape.
constexpr std::string_view kQuery =
    " select SERVICE_NAME,HOST,PORT,ACTIVE_STATUS, "
    "seconds_between(TO_SECONDDATE(START_TIME),TO_SECONDDATE(SYS_TIMESTAMP)) as DURATION, "
    "PROCESS_CPU_TIME,TOTAL_CPU_TIME,TOTAL_CPU,PROCESS_PHYSICAL_MEMORY,PHYSICAL_MEMORY,"
    "REQUESTS_PER_SEC,RESPONSE_TIME,FINISHED_NON_INTERNAL_REQUEST_COUNT,ACTIVE_REQUEST_COUNT,"
    "PENDING_REQUEST_COUNT,ACTIVE_THREAD_COUNT,THREAD_COUNT from SYS.M_SERVICE_STATISTICS\t";

// The label order (name, status, host, port) differs from the column order.
constexpr std::array<std::string_view, 4> kLabels = {"service_name", "service_status", "host",
                                                     "port"};

// Fourteen metrics: one decoded from the status word and thirteen passed on as numbers. The
// position of a row here has no meaning for Scrape, which finds it by its first field through M. A
// new figure needs a row here, a column in kQuery, a target at the matching place and a Sample
// call.
constexpr MetricRow kMetrics[] = {
    {"status", kGauge, "Service Active Status from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.ACTIVE_STATUS`, decoded (the word itself is the "
     "`service_status` label)",
     "YES 1, NO 0, UNKNOWN 2, STARTING 3, STOPPING 4"},
    {"status_duration_seconds", kGauge,
     "Current service status duration (seconds) from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS`: `seconds_between(START_TIME, SYS_TIMESTAMP)`", "seconds"},
    {"process_cpu_time", kGauge,
     "CPU usage of current process since start from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.PROCESS_CPU_TIME`", "milliseconds"},
    {"total_cpu_time", kGauge,
     "CPU usage of all processes\tsince start from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.TOTAL_CPU_TIME`", "milliseconds"},
    {"total_cpu", kGauge, "CPU usage of all processes from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.TOTAL_CPU`", "percent"},
    {"process_physical_memory", kGauge,
     "Process physical memory usage from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.PROCESS_PHYSICAL_MEMORY`", "bytes"},
    {"physical_memory", kGauge, "Process physical memory usage from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.PHYSICAL_MEMORY` (the host's physical memory)", "bytes"},
    {"requests_per_sec", kGauge,
     "Requests per second. Average over last 1000 requests from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.REQUESTS_PER_SEC`", "requests per second"},
    {"response_time", kGauge,
     "Request response time. Average over last 1000 requests from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.RESPONSE_TIME`", "milliseconds"},
    {"finished_non_internal_request_count", kCounter,
     "Finished requests from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.FINISHED_NON_INTERNAL_REQUEST_COUNT`", "requests"},
    {"active_request_count", kCounter, "Number of active requests from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.ACTIVE_REQUEST_COUNT`", "requests"},
    {"pending_request_count", kCounter, "Number of pending requests from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.PENDING_REQUEST_COUNT`", "requests"},
    {"active_thread_count", kGauge, "active_thread_count from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.ACTIVE_THREAD_COUNT`", "threads"},
    {"thread_count", kGauge, "active_thread_count from sys.m_service_statistics.",
     "`SYS.M_SERVICE_STATISTICS.THREAD_COUNT`", "threads"},
};
// The argument has to be a compile-time constant, as consteval requires, so the fourteen lookups
// in the row callback reduce to fixed indexes.
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
// The table is built on the first call, whether from Scrape or from the descriptor callback; C++
// runs the initialisation of a local static once even when several threads arrive together.
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeServiceStatistics final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_SERVICE_STATISTICS"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const MetricTable& t = Table();
    hdb::TextTarget service, host, port;
    // The status word does two jobs: as read it is the service_status label, and parseStatus turns
    // it into the status metric.
    hdb::RawTextTarget status;
    // Thirteen numbers, declared in the order of the select list from DURATION to THREAD_COUNT.
    hdb::NumberTarget duration, process_cpu_time, total_cpu_time, total_cpu,
        process_physical_memory, physical_memory, requests_per_sec, response_time,
        finished_requests, active_requests, pending_requests, active_threads, threads;
    // Columns and targets are paired by position. Two number targets that changed places would
    // still have the right type, and each figure would go out under the other's metric name
    // without an error; the array size cannot reveal it.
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
    return ForEachRow(db, kName, kQuery, targets, [&] {
      // The label values follow kLabels, so the status word moves up to second place although it
      // is the fourth column. Because it labels every sample of the row, a service going from YES
      // to STOPPING moves all its figures to another set of label values.
      RowSamples row(sink, {service.value, status.value, host.value, port.value});
      // A status word that does not decode loses only its own sample.
      if (std::optional<double> active = parseStatus(status.value)) {
        // NO decodes to 0 and is still sampled, since the test above asks only whether a value
        // exists. A word that does not decode remains visible as the label on the thirteen samples
        // below.
        row.Sample(t[M("status")], *active);
      }
      row.Sample(t[M("status_duration_seconds")], duration.value);
      row.Sample(t[M("process_cpu_time")], process_cpu_time.value);
      row.Sample(t[M("total_cpu_time")], total_cpu_time.value);
      row.Sample(t[M("total_cpu")], total_cpu.value);
      row.Sample(t[M("process_physical_memory")], process_physical_memory.value);
      row.Sample(t[M("physical_memory")], physical_memory.value);
      row.Sample(t[M("requests_per_sec")], requests_per_sec.value);
      row.Sample(t[M("response_time")], response_time.value);
      row.Sample(t[M("finished_non_internal_request_count")], finished_requests.value);
      row.Sample(t[M("active_request_count")], active_requests.value);
      row.Sample(t[M("pending_request_count")], pending_requests.value);
      row.Sample(t[M("active_thread_count")], active_threads.value);
      row.Sample(t[M("thread_count")], threads.value);
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeServiceStatisticsEntry() {
  static const ScrapeServiceStatistics scraper;
  // The entry carries the same kQuery constant that Scrape runs, so the catalogue and the row loop
  // cannot hold different texts.
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
