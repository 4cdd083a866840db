// The scrape engine's own families (internal to the collector module): "hana_up",
// "hana_info" and the collector durations, made once per process from the engine's table
// in collector.cc, and the names and help texts of the three self-metrics that every
// Exporter keeps live.
#pragma once

#include <array>
#include <string_view>

#include "collector/metric_table.h"

namespace moltrix::collector {

inline constexpr std::string_view kScrapesTotalName = "moltrix_scrapes_total";
inline constexpr std::string_view kScrapesTotalHelp =
    "Total number of times HANA was scraped for metrics.";
inline constexpr std::string_view kLastScrapeErrorName = "moltrix_last_scrape_error";
inline constexpr std::string_view kLastScrapeErrorHelp =
    "Whether the last scrape of metrics from HANA resulted in an error (1 for error, 0 for "
    "success).";
inline constexpr std::string_view kScrapeErrorsName = "moltrix_scrape_errors_total";
inline constexpr std::string_view kScrapeErrorsHelp =
    "Total number of times an error occurred scraping a HANA.";
inline constexpr std::string_view kScrapeErrorsLabel = "collector";

inline constexpr std::array<std::string_view, 3> HanaInfoLabelNames = {"sid", "db_name",
                                                                       "db_version"};

// The query that tells which database answers.
inline constexpr std::string_view kInfoQuery =
    "select  SYSTEM_ID AS SID, DATABASE_NAME AS DB_NAME,Version from \"SYS\".\"M_DATABASE\";";

const TableMetric& ScrapeDuration();  // moltrix_collector_duration_seconds{collector}
const TableMetric& HanaUp();          // hana_up
const TableMetric& HanaInfo();        // hana_info{sid,db_name,db_version}

}  // namespace moltrix::collector
