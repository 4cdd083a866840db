// The five column-store tables (or partitions) with the largest total memory size, from
// SYS.M_CS_TABLES; the database picks, sums and orders them.
#include <array>

#include "collector/catalogue.h"
#include "collector/row_loop.h"
#include "collector/samples.h"

namespace moltrix::collector {
namespace {

constexpr std::string_view kName = "sys_m_cs_tables";
constexpr std::string_view kQuery =
    "SELECT TOP 5  "
    "HOST,PORT,SCHEMA_NAME,TABLE_NAME,PART_ID,MEMORY_SIZE_IN_TOTAL,RECORD_COUNT,READ_COUNT,"
    "WRITE_COUNT,MERGE_COUNT  FROM SYS.M_CS_TABLES   WHERE SCHEMA_NAME NOT LIKE 'SYS%'  AND "
    "SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE 'HANA%' AND  SCHEMA_NAME NOT LIKE "
    "'UI%'   ORDER BY MEMORY_SIZE_IN_TOTAL DESC ;";
constexpr std::array<std::string_view, 5> csTablesLabels = {"host", "port", "schema_name",
                                                            "table_name", "part_id"};

struct Descs {
  const metrics::Desc csTablesMemorySizeInTotalDesc =
      HanaDesc(kName, "memory_size_in_total", "total shared memory size of this table,Byte.",
               csTablesLabels);
  const metrics::Desc csTablesRecordCountDesc =
      HanaDesc(kName, "record_count", "Record count of this table or partition.", csTablesLabels);
  const metrics::Desc csTablesReadCountDesc = HanaDesc(
      kName, "read_count", "Number of read accesses on the table or partition.", csTablesLabels);
  const metrics::Desc csTablesWriteCountDesc = HanaDesc(
      kName, "write_count", "Number of write accesses on the table or partition.", csTablesLabels);
  // A tab, not a blank, stands between "merges" and "done".
  const metrics::Desc csTablesMergeCountDesc =
      HanaDesc(kName, "merge_count", "Number of delta merges\tdone on the table or partition.",
               csTablesLabels);
};
const Descs& D() {
  static const Descs descs;
  return descs;
}

class ScrapeCsTables final : public Scraper {
 public:
  std::string_view Help() const override { return "Collect  info from  SYS.M_CS_TABLES;"; }
  std::string_view Name() const override { return kName; }
  Status Scrape(hdb::Db& db, metrics::MetricSink& sink) const override {
    const Descs& d = D();
    hdb::TextTarget host, port, schema, table, part;
    hdb::NumberTarget memory, records, reads, writes, merges;
    const std::array<hdb::RowTarget, 10> targets = {&host,   &port,    &schema, &table,  &part,
                                                    &memory, &records, &reads,  &writes, &merges};
    return ForEachRow(db, kQuery, targets, [&] {
      RowSamples row(sink, {host.value, port.value, schema.value, table.value, part.value});
      row.Gauge(d.csTablesMemorySizeInTotalDesc, memory.value);
      row.Gauge(d.csTablesRecordCountDesc, records.value);
      row.Gauge(d.csTablesReadCountDesc, reads.value);
      row.Gauge(d.csTablesWriteCountDesc, writes.value);
      row.Gauge(d.csTablesMergeCountDesc, merges.value);
    });
  }
};

std::vector<DescriptorInfo> Descriptors() {
  const Descs& d = D();
  return {{&d.csTablesMemorySizeInTotalDesc, metrics::ValueType::kGauge, kName},
          {&d.csTablesRecordCountDesc, metrics::ValueType::kGauge, kName},
          {&d.csTablesReadCountDesc, metrics::ValueType::kGauge, kName},
          {&d.csTablesWriteCountDesc, metrics::ValueType::kGauge, kName},
          {&d.csTablesMergeCountDesc, metrics::ValueType::kGauge, kName}};
}

}  // namespace

const CatalogueEntry& ScrapeCsTablesEntry() {
  static const ScrapeCsTables scraper;
  static const CatalogueEntry entry{&scraper, kQuery, &Descriptors};
  return entry;
}

}  // namespace moltrix::collector
