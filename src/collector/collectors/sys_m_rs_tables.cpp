// The five row-store tables with the largest allocated memory, from SYS.M_RS_TABLES; the
// database sums the fixed and variable parts, filters and orders.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_rs_tables";
// The allocated sum is written out twice because WHERE cannot use the alias TOTAL_ALLOCATED_SIZE,
// while ORDER BY can; change both together. A table with 4096 fixed and 1024 variable bytes
// allocated sorts as 5120, and among equal totals the one with more used memory comes first. The
// !=0 test drops tables without allocated memory, so fewer than five rows can come back.
constexpr std::string_view kQuery =
    "select TOP 5 (ALLOCATED_FIXED_PART_SIZE+ALLOCATED_VARIABLE_PART_SIZE) as "
    "TOTAL_ALLOCATED_SIZE  ,\n"
    "\t(USED_FIXED_PART_SIZE+USED_VARIABLE_PART_SIZE)as TOTAL_USED_SIZE ,\t "
    "SCHEMA_NAME,TABLE_NAME  from  SYS.M_RS_TABLES\n"
    "\t WHERE SCHEMA_NAME NOT LIKE 'SYS%' AND SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT "
    "LIKE 'HANA%' AND  SCHEMA_NAME NOT LIKE 'UI%' "
    "and(ALLOCATED_FIXED_PART_SIZE+ALLOCATED_VARIABLE_PART_SIZE) !=0\t ORDER BY "
    "TOTAL_ALLOCATED_SIZE  DESC , TOTAL_USED_SIZE DESC;";

constexpr std::array<std::string_view, 2> kLabels = {"schema_name", "table_name"};

constexpr MetricRow kMetrics[] = {
    {"total_allocated_size", kGauge, "Total allocated memory size on this table, Byte.",
     "`SYS.M_RS_TABLES`: `ALLOCATED_FIXED_PART_SIZE + ALLOCATED_VARIABLE_PART_SIZE`", "bytes"},
    {"total_used_size", kGauge, "Total Used memory of this table, Byte.",
     "`SYS.M_RS_TABLES`: `USED_FIXED_PART_SIZE + USED_VARIABLE_PART_SIZE`", "bytes"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeRsTables final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_RS_TABLES;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const MetricTable& t = Table();
    // The two numbers come before the two names, as in the select list; the targets below keep
    // that order, while the labels take only the names.
    hdb::NumberTarget allocated, used;
    hdb::TextTarget schema, table;
    const std::array<hdb::RowTarget, 4> targets = {&allocated, &used, &schema, &table};
    return ForEachRow(db, kName, kQuery, targets, [&] {
      RowSamples row(sink, {schema.value, table.value});
      row.Sample(t[M("total_allocated_size")], allocated.value);
      row.Sample(t[M("total_used_size")], used.value);
    });
  }
};

}  // namespace

// Both statics are built on the first call, the scraper first because the entry keeps its address;
// the returned reference stays valid until program exit.
const CatalogueEntry& ScrapeRsTablesEntry() {
  static const ScrapeRsTables scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
