#include "tools/metricsdoc/metrics_doc.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "collector/collector.h"

namespace moltrix::metricsdoc {
namespace {

// Where a family's value comes from and what it counts.
struct Source {
  std::string_view from;
  std::string_view unit;
};

// Keyed by family name. Views are written as the queries name them.
const std::map<std::string_view, Source>& Sources() {
  static const std::map<std::string_view, Source> table = {
      // The scrape engine.
      {"moltrix_scrapes_total", {"scrape passes of this request (always 2)", "passes"}},
      {"moltrix_last_scrape_error",
       {"1 when opening, the ping, the information query or a collector failed in either "
        "pass of this request",
        "0 or 1"}},
      {"moltrix_scrape_errors_total",
       {"passes of this request in which the collector failed; only failing collectors "
        "have a series",
        "passes"}},
      {"moltrix_collector_duration_seconds",
       {"wall time of the connection phase (`collector=\"connection\"`) and of each "
        "collector",
        "seconds"}},
      {"hana_up", {"ping and the information query on `SYS.M_DATABASE`", "0 or 1"}},
      {"hana_info",
       {"`SYS.M_DATABASE`: `SYSTEM_ID`, `DATABASE_NAME`, `VERSION` as labels", "always 1"}},
      // Column-store loads and unloads.
      {"hana_sys_m_cs_loads_count", {"`SYS.M_CS_LOADS`: `COUNT(*)` per `SCHEMA_NAME`", "loads"}},
      {"hana_sys_m_cs_unloads_count",
       {"`SYS.M_CS_UNLOADS`: `COUNT(*)` per `SCHEMA_NAME`", "unloads"}},
      // Largest tables.
      {"hana_sys_m_cs_tables_memory_size_in_total",
       {"`SYS.M_CS_TABLES.MEMORY_SIZE_IN_TOTAL`", "bytes"}},
      {"hana_sys_m_cs_tables_record_count", {"`SYS.M_CS_TABLES.RECORD_COUNT`", "records"}},
      {"hana_sys_m_cs_tables_read_count", {"`SYS.M_CS_TABLES.READ_COUNT`", "reads"}},
      {"hana_sys_m_cs_tables_write_count", {"`SYS.M_CS_TABLES.WRITE_COUNT`", "writes"}},
      {"hana_sys_m_cs_tables_merge_count", {"`SYS.M_CS_TABLES.MERGE_COUNT`", "delta merges"}},
      {"hana_sys_m_rs_tables_total_allocated_size",
       {"`SYS.M_RS_TABLES`: `ALLOCATED_FIXED_PART_SIZE + ALLOCATED_VARIABLE_PART_SIZE`", "bytes"}},
      {"hana_sys_m_rs_tables_total_used_size",
       {"`SYS.M_RS_TABLES`: `USED_FIXED_PART_SIZE + USED_VARIABLE_PART_SIZE`", "bytes"}},
      // Hosts, volumes, shared memory.
      {"hana_sys_m_disks_total_size", {"`SYS.M_DISKS.TOTAL_SIZE`", "bytes"}},
      {"hana_sys_m_disks_used_size", {"`SYS.M_DISKS.USED_SIZE`", "bytes"}},
      {"hana_sys_m_host_resource_utilization_used_physical_memory_bytes",
       {"`SYS.M_HOST_RESOURCE_UTILIZATION.USED_PHYSICAL_MEMORY`", "bytes"}},
      {"hana_sys_m_host_resource_utilization_free_physical_memory_bytes",
       {"`SYS.M_HOST_RESOURCE_UTILIZATION.FREE_PHYSICAL_MEMORY`", "bytes"}},
      {"hana_sys_m_shared_memory_allocated_size",
       {"`SYS.M_SHARED_MEMORY.ALLOCATED_SIZE`", "bytes"}},
      {"hana_sys_m_shared_memory_used_size", {"`SYS.M_SHARED_MEMORY.USED_SIZE`", "bytes"}},
      {"hana_sys_m_shared_memory_free_size", {"`SYS.M_SHARED_MEMORY.FREE_SIZE`", "bytes"}},
      // Services.
      {"hana_sys_m_service_statistics_status",
       {"`SYS.M_SERVICE_STATISTICS.ACTIVE_STATUS`, decoded (the word itself is the "
        "`service_status` label)",
        "YES 1, NO 0, UNKNOWN 2, STARTING 3, STOPPING 4"}},
      {"hana_sys_m_service_statistics_status_duration_seconds",
       {"`SYS.M_SERVICE_STATISTICS`: `seconds_between(START_TIME, SYS_TIMESTAMP)`", "seconds"}},
      {"hana_sys_m_service_statistics_process_cpu_time",
       {"`SYS.M_SERVICE_STATISTICS.PROCESS_CPU_TIME`", "milliseconds"}},
      {"hana_sys_m_service_statistics_total_cpu_time",
       {"`SYS.M_SERVICE_STATISTICS.TOTAL_CPU_TIME`", "milliseconds"}},
      {"hana_sys_m_service_statistics_total_cpu",
       {"`SYS.M_SERVICE_STATISTICS.TOTAL_CPU`", "percent"}},
      {"hana_sys_m_service_statistics_process_physical_memory",
       {"`SYS.M_SERVICE_STATISTICS.PROCESS_PHYSICAL_MEMORY`", "bytes"}},
      {"hana_sys_m_service_statistics_physical_memory",
       {"`SYS.M_SERVICE_STATISTICS.PHYSICAL_MEMORY` (the host's physical memory)", "bytes"}},
      {"hana_sys_m_service_statistics_requests_per_sec",
       {"`SYS.M_SERVICE_STATISTICS.REQUESTS_PER_SEC`", "requests per second"}},
      {"hana_sys_m_service_statistics_response_time",
       {"`SYS.M_SERVICE_STATISTICS.RESPONSE_TIME`", "milliseconds"}},
      {"hana_sys_m_service_statistics_finished_non_internal_request_count",
       {"`SYS.M_SERVICE_STATISTICS.FINISHED_NON_INTERNAL_REQUEST_COUNT`", "requests"}},
      {"hana_sys_m_service_statistics_active_request_count",
       {"`SYS.M_SERVICE_STATISTICS.ACTIVE_REQUEST_COUNT`", "requests"}},
      {"hana_sys_m_service_statistics_pending_request_count",
       {"`SYS.M_SERVICE_STATISTICS.PENDING_REQUEST_COUNT`", "requests"}},
      {"hana_sys_m_service_statistics_active_thread_count",
       {"`SYS.M_SERVICE_STATISTICS.ACTIVE_THREAD_COUNT`", "threads"}},
      {"hana_sys_m_service_statistics_thread_count",
       {"`SYS.M_SERVICE_STATISTICS.THREAD_COUNT`", "threads"}},
      // Replication.
      {"hana_sys_m_service_replication_secondary_active_status",
       {"`SYS.M_SERVICE_REPLICATION.SECONDARY_ACTIVE_STATUS`, decoded",
        "YES 1, NO 0, UNKNOWN 2, STARTING 3, STOPPING 4"}},
      {"hana_sys_m_service_replication_secondary_fully_recoverable",
       {"`SYS.M_SERVICE_REPLICATION.SECONDARY_FULLY_RECOVERABLE`, decoded", "TRUE 1, FALSE 0"}},
      {"hana_sys_m_service_replication_replication_status",
       {"`SYS.M_SERVICE_REPLICATION.REPLICATION_STATUS`, decoded",
        "ACTIVE 1, ERROR 0, UNKNOWN 2, INITIALIZING 3, SYNCING 4"}},
      {"hana_sys_m_system_replication_status",
       {"`SYS.M_SYSTEM_REPLICATION.REPLICATION_STATUS`, decoded",
        "ACTIVE 1, ERROR 0, UNKNOWN 2, INITIALIZING 3, SYNCING 4"}},
      // Configuration and licence.
      {"hana_system_config_log_mode",
       {"`M_INIFILE_CONTENTS.VALUE` of `global.ini`, section `persistence`, key `log_mode`, "
        "layer `DEFAULT`",
        "normal 0, overwrite 1"}},
      {"hana_sys_m_license_expire_days",
       {"`SYS.M_LICENSE`: `days_between(CURRENT_TIMESTAMP, EXPIRATION_DATE)`",
        "days (negative once expired)"}},
  };
  return table;
}

// The process metrics of the exporter's own process, served beside every answer.
constexpr ProcessFamily kProcessFamilies[] = {
    {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
     "`/proc/self/stat`: utime + stime", "seconds"},
    {"process_max_fds", "gauge", "Maximum number of open file descriptors.",
     "`/proc/self/limits`: Max open files (soft)", "descriptors"},
    {"process_network_receive_bytes_total", "counter",
     "Number of bytes received by the process over the network.",
     "`/proc/self/net/netstat`: IpExt InOctets", "bytes"},
    {"process_network_transmit_bytes_total", "counter",
     "Number of bytes sent by the process over the network.",
     "`/proc/self/net/netstat`: IpExt OutOctets", "bytes"},
    {"process_open_fds", "gauge", "Number of open file descriptors.", "`/proc/self/fd`",
     "descriptors"},
    {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
     "`/proc/self/stat`: rss", "bytes"},
    {"process_start_time_seconds", "gauge",
     "Start time of the process since unix epoch in seconds.",
     "`/proc/stat` btime + `/proc/self/stat` starttime", "seconds since the epoch"},
    {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
     "`/proc/self/stat`: vsize", "bytes"},
    {"process_virtual_memory_max_bytes", "gauge",
     "Maximum amount of virtual memory available in bytes.",
     "`/proc/self/limits`: Max address space (soft)", "bytes"},
};

// A table cell: "|" would end the cell and a tab or line feed would not show, so they
// are written as escapes. Help texts are shown in code spans so that doubled blanks show.
std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '|':
        out += "\\|";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Code(std::string_view text) { return "`" + Cell(text) + "`"; }

std::string Labels(const metrics::Desc& desc) {
  if (desc.variable_labels().empty()) return "none";
  std::string out;
  for (const std::string& label : desc.variable_labels()) {
    if (!out.empty()) out += ", ";
    out += Code(label);
  }
  return out;
}

std::string_view TypeName(metrics::ValueType type) {
  return type == metrics::ValueType::kCounter ? "counter" : "gauge";
}

constexpr std::string_view kTableHead =
    "| Metric | Type | Labels | Source | Unit | Help |\n"
    "|---|---|---|---|---|---|\n";

Status AppendRow(const collector::DescriptorInfo& info, std::string& out) {
  const metrics::Desc& desc = *info.desc;
  auto it = Sources().find(desc.fq_name());
  if (it == Sources().end()) {
    return Status::Error("no source and unit for metric " + desc.fq_name() +
                         " in tools/metricsdoc/metrics_doc.cc");
  }
  out += "| " + Code(desc.fq_name()) + " | " + std::string(TypeName(info.type)) + " | " +
         Labels(desc) + " | " + Cell(it->second.from) + " | " + Cell(it->second.unit) + " | " +
         Code(desc.help()) + " |\n";
  return Status::Ok();
}

}  // namespace

Result<std::string> RenderMarkdown() {
  const std::vector<collector::DescriptorInfo> all = collector::AllDescriptors();
  std::set<std::string_view> documented;

  std::string out =
      "# Metrics\n"
      "\n"
      "<!-- Generated by tools/metricsdoc from the exporter's descriptors; do not edit.\n"
      "     Regenerate with: build/metricsdoc > docs/metrics.md -->\n"
      "\n"
      "Every answer of `/metrics` holds the families below. Each scrape runs every enabled\n"
      "collector against the database; a collector switched off with `--no-collect.NAME`\n"
      "contributes nothing. Values are passed on as the database reports them, without any\n"
      "change of unit. Help texts are shown as served (`\\t` marks a tab character).\n"
      "\n"
      "## The exporter itself\n"
      "\n"
      "Written by every scrape, whatever collectors are enabled. Each scrape builds a fresh\n"
      "exporter and runs two passes over the database, so the `moltrix_` counters count\n"
      "within one scrape only: `moltrix_scrapes_total` is always 2.\n"
      "\n";
  out += kTableHead;
  for (const collector::DescriptorInfo& info : all) {
    if (!info.collector.empty()) continue;
    if (Status s = AppendRow(info, out); !s.ok()) return s;
    documented.insert(info.desc->fq_name());
  }

  for (const collector::Scraper* scraper : collector::Scrapers()) {
    out += "\n## " + std::string(scraper->Name()) + "\n\n";
    out += "Switch: `--[no-]collect." + std::string(scraper->Name()) + "` (on by default). ";
    out += "Switch help: " + Code(scraper->Help()) + ".\n\n";
    out += kTableHead;
    for (const collector::DescriptorInfo& info : all) {
      if (info.collector != scraper->Name()) continue;
      if (Status s = AppendRow(info, out); !s.ok()) return s;
      documented.insert(info.desc->fq_name());
    }
  }

  for (const auto& [name, source] : Sources()) {
    if (!documented.contains(name)) {
      return Status::Error("tools/metricsdoc/metrics_doc.cc describes " + std::string(name) +
                           ", which the exporter does not serve");
    }
  }

  out +=
      "\n## Process metrics\n"
      "\n"
      "The exporter's own process, read from the proc file system at every scrape. A source\n"
      "that cannot be read leaves out the families that depend on it; an unlimited limit\n"
      "is served as 1.8446744073709552e+19.\n"
      "\n";
  out += kTableHead;
  for (const ProcessFamily& f : kProcessFamilies) {
    out += "| " + Code(f.name) + " | " + std::string(f.type) + " | none | " + Cell(f.from) + " | " +
           Cell(f.unit) + " | " + Code(f.help) + " |\n";
  }
  return out;
}

std::span<const ProcessFamily> ProcessFamilies() { return kProcessFamilies; }

std::vector<std::string> FamilyNames() {
  std::vector<std::string> names;
  for (const collector::DescriptorInfo& info : collector::AllDescriptors()) {
    names.push_back(info.desc->fq_name());
  }
  for (const ProcessFamily& f : kProcessFamilies) names.emplace_back(f.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace moltrix::metricsdoc
