// Column-store unloads per schema, counted by the database from SYS.M_CS_UNLOADS.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_cs_unloads";
// The database does the counting, so each schema arrives as one row, with the count ahead of the
// name. A NULL schema name satisfies none of the NOT LIKE tests and is left out; a schema without
// unloads has no group and so no sample.
constexpr std::string_view kQuery =
    "SELECT COUNT(*) as CS_UNLOAD_COUNT,SCHEMA_NAME FROM \"SYS\".\"M_CS_UNLOADS\"  WHERE "
    "SCHEMA_NAME NOT LIKE 'SYS%'  AND SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE "
    "'HANA%' AND  SCHEMA_NAME NOT LIKE 'UI%' GROUP BY SCHEMA_NAME ORDER BY COUNT(*) DESC;";

constexpr std::array<std::string_view, 1> kLabels = {"schema"};

constexpr MetricRow kMetrics[] = {
    {"count", kGauge, "column unloads count.", "`SYS.M_CS_UNLOADS`: `COUNT(*)` per `SCHEMA_NAME`",
     "unloads"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeCsUnloads final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_CS_UNLOADS;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    // The metric is looked up once, before the loop, since each row yields just this one sample.
    const TableMetric& count_metric = Table()[M("count")];
    hdb::NumberTarget count;
    hdb::TextTarget schema;
    // The count target stands first because COUNT(*) is the first selected column; swapping the
    // two would pair the number target with the schema text.
    const std::array<hdb::RowTarget, 2> targets = {&count, &schema};
    return ForEachRow(db, kName, kQuery, targets,
                      [&] { Emit(sink, count_metric, count.value, {schema.value}); });
  }
};

}  // namespace

const CatalogueEntry& ScrapeCsUnloadsEntry() {
  // The scraper has no fields, so one static instance serves all callers.
  static const ScrapeCsUnloads scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
