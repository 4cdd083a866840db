// Checks that the files shipped beside the binary agree with the code: the demo database
// answers exactly the statements the exporter sends, the Grafana dashboard queries only
// families the exporter serves, and the reference's process metrics match what the
// process collector writes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "collector/catalogue.h"
#include "collector/engine_metrics.h"
#include "metrics/process.h"
#include "tools/metricsdoc/metrics_doc.h"

namespace {

using nlohmann::json;

// A file that cannot be opened and text that is not JSON end the same way: the EXPECT only records
// a failure, parsing goes on without exceptions and the result is a discarded value. Callers
// therefore have to ASSERT on is_discarded() before they read any field.
json ReadJson(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

TEST(DemoFixture, AnswersEveryStatementTheExporterSends) {
  const json fixture = ReadJson(MOLTRIX_SOURCE_DIR "/demo/hana-demo.json");
  ASSERT_FALSE(fixture.is_discarded()) << "demo/hana-demo.json is not valid JSON";

  // The pointers refer into `fixture`, which is const and outlives the map, so the rows can be
  // looked up later without copying them.
  std::map<std::string, const json*> by_sql;
  for (const json& statement : fixture.at("statements")) {
    const std::string sql = statement.at("sql").get<std::string>();
    // emplace keeps the first statement when the text is already there and reports false, which is
    // how a duplicate shows.
    EXPECT_TRUE(by_sql.emplace(sql, &statement).second) << "answered twice: " << sql;
    for (const json& row : statement.at("rows")) {
      EXPECT_EQ(row.size(), statement.at("columns").size()) << "in the rows of " << sql;
    }
  }

  // A set, so catalogue entries that share a statement count once. Statements are compared as
  // exact text: a changed blank or line break in the code makes the fixture fail in both loops
  // below.
  std::set<std::string> sent = {std::string(moltrix::collector::kInfoQuery)};
  for (const moltrix::collector::CatalogueEntry* entry : moltrix::collector::Catalogue()) {
    sent.emplace(entry->query);
  }
  for (const std::string& sql : sent) {
    auto it = by_sql.find(sql);
    // Has to be an ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(it, by_sql.end()) << "the demo database does not answer: " << sql;
    EXPECT_FALSE(it->second->at("rows").empty()) << "no demo rows for: " << sql;
  }
  // The opposite direction: a statement left in the fixture after the code dropped it is reported
  // here.
  for (const auto& [sql, statement] : by_sql) {
    EXPECT_TRUE(sent.contains(sql)) << "the exporter never sends: " << sql;
  }
}

// Every PromQL text in the dashboard: target expressions and variable queries.
void CollectQueries(const json& node, std::vector<std::string>& out) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      // Only string values are taken. When "query" holds an object, the recursion goes into it
      // instead, so {"query": {"query": "hana_up"}} still yields the one text hana_up. Numbers,
      // booleans and nulls match neither branch and end the recursion.
      if ((key == "expr" || key == "query" || key == "definition") && value.is_string()) {
        out.push_back(value.get<std::string>());
      } else {
        CollectQueries(value, out);
      }
    }
  } else if (node.is_array()) {
    for (const json& item : node) CollectQueries(item, out);
  }
}

// Identifiers outside quoted strings (label values and variables are quoted).
std::vector<std::string> Identifiers(const std::string& promql) {
  std::string unquoted;
  bool quoted = false;
  for (size_t i = 0; i < promql.size(); ++i) {
    char c = promql[i];
    // An escaped character inside quotes is skipped together with its backslash, so \" does not
    // end the string early.
    if (quoted && c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    // Quoted text becomes blanks rather than vanishing, so the names on both sides cannot join.
    // For hana_up{host="a_b"} the opening quote and a_b turn into four blanks, the closing quote
    // stays, and the identifiers found are hana_up and host.
    unquoted += quoted ? ' ' : c;
  }
  // Function names, keywords, label names and even the m of [5m] match too; the caller sorts them
  // out by prefix.
  static const std::regex identifier("[A-Za-z_:][A-Za-z0-9_:]*");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(unquoted.begin(), unquoted.end(), identifier);
       it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST(GrafanaDashboard, QueriesOnlyFamiliesTheExporterServes) {
  const json dashboard = ReadJson(MOLTRIX_SOURCE_DIR "/deploy/grafana/moltrix-dashboard.json");
  ASSERT_FALSE(dashboard.is_discarded()) << "the dashboard is not valid JSON";
  std::vector<std::string> queries;
  CollectQueries(dashboard, queries);
  ASSERT_FALSE(queries.empty());

  const std::vector<std::string> names = moltrix::metricsdoc::FamilyNames();
  const std::set<std::string> served(names.begin(), names.end());
  std::set<std::string> used;
  for (const std::string& query : queries) {
    if (query == "prometheus") continue;  // the data source variable's plugin type
    // Catches a query in which nothing carries a known prefix: sum(up) gives sum and up, both are
    // skipped, and the flag stays false.
    bool names_a_family = false;
    for (const std::string& id : Identifiers(query)) {
      const bool ours =
          id.starts_with("hana_") || id.starts_with("moltrix_") || id.starts_with("process_");
      if (!ours) continue;
      EXPECT_TRUE(served.contains(id)) << "not served: " << id << " in " << query;
      names_a_family = true;
      used.insert(id);
    }
    EXPECT_TRUE(names_a_family) << "queries no family of the exporter: " << query;
  }
  // The panels the dashboard promises: status, licence, services, memory, disks,
  // tables and replication.
  for (const char* family :
       {"hana_up", "hana_info", "hana_sys_m_license_expire_days",
        "hana_sys_m_service_statistics_status",
        "hana_sys_m_host_resource_utilization_used_physical_memory_bytes",
        "hana_sys_m_disks_used_size", "hana_sys_m_cs_tables_memory_size_in_total",
        "hana_sys_m_system_replication_status"}) {
    EXPECT_TRUE(used.contains(family)) << "no panel shows " << family;
  }
}

class CollectingSink final : public moltrix::metrics::MetricSink {
 public:
  void Send(moltrix::metrics::Sample sample) override { samples.push_back(std::move(sample)); }
  std::vector<moltrix::metrics::Sample> samples;
};

TEST(MetricsReference, ProcessFamiliesMatchTheProcessCollector) {
  moltrix::metrics::ProcessCollector process;
  CollectingSink sink;
  process.Collect(sink);
  // Without samples the loop below would compare nothing and the test would pass.
  ASSERT_FALSE(sink.samples.empty()) << "no /proc here?";

  std::map<std::string_view, const moltrix::metricsdoc::ProcessFamily*> documented;
  for (const auto& family : moltrix::metricsdoc::ProcessFamilies()) {
    documented[family.name] = &family;
  }
  for (const moltrix::metrics::Sample& sample : sink.samples) {
    auto it = documented.find(sample.desc->fq_name());
    ASSERT_NE(it, documented.end()) << "undocumented: " << sample.desc->fq_name();
    EXPECT_EQ(it->second->help, sample.desc->help());
    // Whatever is not a counter is expected to be documented as a gauge.
    EXPECT_EQ(it->second->type,
              sample.type == moltrix::metrics::ValueType::kCounter ? "counter" : "gauge");
  }
}

}  // namespace
