// The five column-store tables (or partitions) with the largest total memory size, from
// SYS.M_CS_TABLES; the database picks, sums and orders them.
#include <array>

#include "collector/catalogue.h"
#include "collector/metric_table.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_cs_tables";
// TOP 5 applies after the descending sort and counts rows, not tables: a table with three
// partitions among the largest takes three of the five places. Which tables report can change from
// one scrape to the next, since a table that drops out of the first five gets no samples. The
// selected columns and the targets in Scrape must stay in the same order.
constexpr std::string_view kQuery =
    "SELECT TOP 5  "
    "HOST,PORT,SCHEMA_NAME,TABLE_NAME,PART_ID,MEMORY_SIZE_IN_TOTAL,RECORD_COUNT,READ_COUNT,"
    "WRITE_COUNT,MERGE_COUNT  FROM SYS.M_CS_TABLES   WHERE SCHEMA_NAME NOT LIKE 'SYS%'  AND "
    "SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE 'HANA%' AND  SCHEMA_NAME NOT LIKE "
    "'UI%'   ORDER BY MEMORY_SIZE_IN_TOTAL DESC ;";

// part_id keeps the partitions of one table apart; without it, two of them on the same host and
// port would carry equal label values. The fixed size 5 does not catch a missing name: the array
// would still compile, with an empty name at its end.
constexpr std::array<std::string_view, 5> kLabels = {"host", "port", "schema_name", "table_name",
                                                     "part_id"};

constexpr MetricRow kMetrics[] = {
    {"memory_size_in_total", kGauge, "total shared memory size of this table,Byte.",
     "`SYS.M_CS_TABLES.MEMORY_SIZE_IN_TOTAL`", "bytes"},
    {"record_count", kGauge, "Record count of this table or partition.",
     "`SYS.M_CS_TABLES.RECORD_COUNT`", "records"},
    {"read_count", kGauge, "Number of read accesses on the table or partition.",
     "`SYS.M_CS_TABLES.READ_COUNT`", "reads"},
    {"write_count", kGauge, "Number of write accesses on the table or partition.",
     "`SYS.M_CS_TABLES.WRITE_COUNT`", "writes"},
    // A tab, not a blank, stands between "merges" and "done".
    {"merge_count", kGauge, "Number of delta merges\tdone on the table or partition.",
     "`SYS.M_CS_TABLES.MERGE_COUNT`", "delta merges"},
};
consteval std::size_t M(std::string_view name) { return IndexOf(kMetrics, name); }
// Built on the first call, then shared by Scrape and the descriptor callback of the catalogue
// entry.
const MetricTable& Table() {
  static const MetricTable table(kName, kMetrics, kLabels);
  return table;
}

class ScrapeCsTables final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_CS_TABLES;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const MetricTable& t = Table();
    hdb::TextTarget host, port, schema, table, part;
    hdb::NumberTarget memory, records, reads, writes, merges;
    const std::array<hdb::RowTarget, 10> targets = {&host,   &port,    &schema, &table,  &part,
                                                    &memory, &records, &reads,  &writes, &merges};
    // Each row gives five samples with one set of label values, so a full result of five rows
    // gives 25.
    return ForEachRow(db, kName, kQuery, targets, [&] {
      RowSamples row(sink, {host.value, port.value, schema.value, table.value, part.value});
      row.Sample(t[M("memory_size_in_total")], memory.value);
      row.Sample(t[M("record_count")], records.value);
      row.Sample(t[M("read_count")], reads.value);
      row.Sample(t[M("write_count")], writes.value);
      row.Sample(t[M("merge_count")], merges.value);
    });
  }
};

}  // namespace

const CatalogueEntry& ScrapeCsTablesEntry() {
  static const ScrapeCsTables scraper;
  static const CatalogueEntry entry{&scraper, kQuery, [] { return Table().Descriptors(); }};
  return entry;
}

}  // namespace moltrix::collector
