// Column-store loads per schema, counted by the database from SYS.M_CS_LOADS.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_cs_loads";
// A schema without loads forms no group, so it has no sample rather than a 0. In LIKE an
// underscore matches any one character, so '_SYS%' leaves out a name such as _SYS_REPO. The count
// is the first selected column and the schema the second, an order the targets in Scrape must
// follow.
constexpr std::string_view kQuery =
    "SELECT COUNT(*) CS_LOAD_COUNT,SCHEMA_NAME  FROM \"SYS\".\"M_CS_LOADS\" WHERE SCHEMA_NAME "
    "NOT LIKE 'SYS%'  AND SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE 'HANA%' AND  "
    "SCHEMA_NAME NOT LIKE 'UI%'  GROUP BY SCHEMA_NAME  ORDER BY COUNT(*) DESC;";

constexpr std::array<std::string_view, 1> kLabels = {"schema"};

// The loads count carries the same help text as the unloads count.
constexpr MetricRow kMetrics[] = {
    {"count", kGauge, "column unloads count.", "`SYS.M_CS_LOADS`: `COUNT(*)` per `SCHEMA_NAME`",
     "loads"},
};
// Being consteval, the lookup by name is done at compile time, so rows of kMetrics can be
// reordered without touching Scrape.
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeCsLoads final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_CS_LOADS;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const TableMetric& count_metric = Table()[M("count")];
    hdb::NumberTarget count;
    hdb::TextTarget schema;
    const std::array<hdb::RowTarget, 2> targets = {&count, &schema};
    // If the view holds 12 rows for schema SALES, the callback runs once for that schema and emits
    // 12 under its name.
    return ForEachRow(db, kName, kQuery, targets,
                      [&] { Emit(sink, count_metric, count.value, {schema.value}); });
  }
};

}  // namespace

const CatalogueEntry& ScrapeCsLoadsEntry() {
  static const ScrapeCsLoads scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
