// The catalogue as the command line and the database see it: names, help texts, query
// texts byte for byte, descriptors; and the connection string.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "collector/catalogue.h"
#include "collector/collector.h"
#include "collector/engine_metrics.h"
#include "collector/exporter.h"

namespace moltrix::collector {
namespace {

TEST(Catalogue, NamesHelpAndQueriesInDeclarationOrder) {
  struct Want {
    std::string_view name, help;
    std::size_t query_bytes;
  };
  const Want want[] = {
      {"sys_m_host_resource_utilization", "Collect  info from  SYS.M_HOST_RESOURCE_UTILIZATION",
       93},
      {"sys_m_service_statistics", "Collect  info from  SYS.M_SERVICE_STATISTICS", 386},
      {"sys_m_license", "Collect  info from  sys.m_service_statistics", 156},
      {"sys_m_disks", "Collect  info from  SYS.M_DISKS;", 65},
      {"sys_m_shared_memory", "Collect  info from  SYS.M_SHARED_MEMORY;", 87},
      {"sys_m_cs_tables", "Collect  info from  SYS.M_CS_TABLES;", 319},
      {"sys_m_service_replication", "Collect  info from  M_SERVICE_REPLICATION;", 179},
      {"system_config", "Collect  info from  system ini config;", 154},
      {"sys_m_system_replication", "Collect  info from  SYS.M_SYSTEM_REPLICATION;", 149},
      {"sys_m_cs_unloads", "Collect  info from  SYS.M_CS_UNLOADS;", 251},
      {"sys_m_cs_loads", "Collect  info from  SYS.M_CS_LOADS;", 246},
      {"sys_m_rs_tables", "Collect  info from  SYS.M_RS_TABLES;", 470},
  };
  const auto& scrapers = Scrapers();
  const auto& entries = Catalogue();
  ASSERT_EQ(scrapers.size(), std::size(want));
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(scrapers[i]->Name(), want[i].name);
    EXPECT_EQ(scrapers[i]->Help(), want[i].help);
    EXPECT_EQ(entries[i]->scraper, scrapers[i]);
    EXPECT_EQ(entries[i]->query.size(), want[i].query_bytes);
  }
  EXPECT_EQ(kInfoQuery.size(), 83u);
}

TEST(Catalogue, QueryTextsKeepTheirOddBytes) {
  auto query = [](std::string_view name) {
    for (const CatalogueEntry* e : Catalogue()) {
      if (e->scraper->Name() == name) return e->query;
    }
    return std::string_view();
  };
  EXPECT_EQ(query("sys_m_disks"),
            "SELECT HOST,PATH,USAGE_TYPE,TOTAL_SIZE,USED_SIZE FROM SYS.M_DISKS");
  EXPECT_EQ(query("sys_m_host_resource_utilization").substr(0, 8), " select ");
  EXPECT_TRUE(query("sys_m_host_resource_utilization").ends_with("UTILIZATION\n\t"));
  EXPECT_TRUE(query("sys_m_service_statistics").starts_with(" select SERVICE_NAME,HOST,PORT,"));
  EXPECT_TRUE(query("sys_m_service_statistics").ends_with("SYS.M_SERVICE_STATISTICS\t"));
  EXPECT_TRUE(query("sys_m_service_replication").ends_with("   from SYS.M_SERVICE_REPLICATION;"));
  EXPECT_TRUE(query("sys_m_license").starts_with("select  hardware_key,"));
  EXPECT_TRUE(query("system_config").ends_with("AND  LAYER_NAME='DEFAULT' AND  KEY='log_mode';"));
  const std::string_view rs = query("sys_m_rs_tables");
  EXPECT_EQ(std::count(rs.begin(), rs.end(), '\n'), 2);
  EXPECT_EQ(std::count(rs.begin(), rs.end(), '\t'), 4);
  EXPECT_EQ(kInfoQuery,
            "select  SYSTEM_ID AS SID, DATABASE_NAME AS DB_NAME,Version from "
            "\"SYS\".\"M_DATABASE\";");
}

TEST(Catalogue, EveryDescriptorIsValidAndNamedOnce) {
  const std::vector<DescriptorInfo> all = AllDescriptors();
  // The engine's six, then each collector's in catalogue order.
  EXPECT_EQ(all.size(), 6u + 2 + 14 + 1 + 2 + 3 + 5 + 3 + 1 + 1 + 1 + 1 + 2);
  std::set<std::string> names;
  for (const DescriptorInfo& d : all) {
    SCOPED_TRACE(d.desc->fq_name());
    EXPECT_TRUE(d.desc->error().ok()) << d.desc->error().message();
    EXPECT_TRUE(names.insert(d.desc->fq_name()).second);
    if (!d.collector.empty()) {
      EXPECT_TRUE(d.desc->fq_name().starts_with("hana_" + std::string(d.collector) + "_"));
    }
  }
}

TEST(Catalogue, DescriptorsWithOddTextsLabelsOrKinds) {
  struct Want {
    std::string_view name, help, labels;
    metrics::ValueType type;
  };
  constexpr auto G = metrics::ValueType::kGauge;
  constexpr auto C = metrics::ValueType::kCounter;
  const Want want[] = {
      {"moltrix_scrapes_total", "Total number of times HANA was scraped for metrics.", "", C},
      {"moltrix_scrape_errors_total", "Total number of times an error occurred scraping a HANA.",
       "collector", C},
      {"moltrix_collector_duration_seconds", "Collector time duration.", "collector", G},
      {"hana_up", "Collector time duration.", "", G},
      {"hana_info", "Collector time duration.", "sid,db_name,db_version", G},
      {"hana_sys_m_cs_loads_count", "column unloads count.", "schema", G},
      {"hana_sys_m_cs_tables_merge_count",
       "Number of delta merges\tdone on the table or partition.",
       "host,port,schema_name,table_name,part_id", G},
      {"hana_sys_m_host_resource_utilization_free_physical_memory_bytes",
       "Free physical memory on the host(bytes) from sys.m_host_resource_utilization.", "host", G},
      {"hana_sys_m_shared_memory_free_size", "Used shared memory size on the module.",
       "host,port,category", G},
      {"hana_sys_m_service_statistics_total_cpu_time",
       "CPU usage of all processes\tsince start from sys.m_service_statistics.",
       "service_name,service_status,host,port", G},
      {"hana_sys_m_service_statistics_pending_request_count",
       "Number of pending requests from sys.m_service_statistics.",
       "service_name,service_status,host,port", C},
      {"hana_sys_m_service_statistics_thread_count",
       "active_thread_count from sys.m_service_statistics.",
       "service_name,service_status,host,port", G},
      {"hana_sys_m_system_replication_status", "system replication Status, 1(ACTIVE).",
       "site_name,site_id,secondary_site_name,secondary_site_id,replication_mode,operation_mode,"
       "tier",
       G},
      {"hana_system_config_log_mode",
       "log_mode of the current system layer,0 (normal), 1(overwrite)", "", G},
      {"hana_sys_m_license_expire_days", "License expire days from sys.m_service_statistics.",
       "hardware_key,system_id,product_limit", G},
  };
  const std::vector<DescriptorInfo> all = AllDescriptors();
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const DescriptorInfo& d) { return d.desc->fq_name() == w.name; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->desc->help(), w.help);
    std::string labels;
    for (const std::string& l : it->desc->variable_labels()) {
      labels += (labels.empty() ? "" : ",") + l;
    }
    EXPECT_EQ(labels, w.labels);
    EXPECT_EQ(it->type, w.type);
  }
}

TEST(ConnectionString, UserAndPasswordPercentEncodedTheRestAsGiven) {
  struct Case {
    DatabaseConfig config;
    std::string want;
  };
  const Case cases[] = {
      {{"hana1", "30015", "SYSTEM", "Manager1", "5", {}},
       "hdb://SYSTEM:Manager1@hana1:30015?timeout=5"},
      {{"h", "1", "us er", "p@:/?#%w", "10", {}},
       "hdb://us%20er:p%40%3A%2F%3F%23%25w@h:1?timeout=10"},
      {{"h", "1", "a-b.c_d~", "\xC3\xA9+=", "", {}}, "hdb://a-b.c_d~:%C3%A9%2B%3D@h:1?timeout="},
      {{"", "", "", "", "1.5", {}}, "hdb://:@:?timeout=1.5"},
      {{"h:x/", "3 0", "u", "p", " 1", {}}, "hdb://u:p@h:x/:3 0?timeout= 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildConnectionString(c.config), c.want);
}

}  // namespace
}  // namespace moltrix::collector
