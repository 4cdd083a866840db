#!/usr/bin/env python3
"""Writes a simulator fixture that answers all thirteen queries of the exporter.

  make_fixture.py --out FILE [--hosts N] [--services N] [--shared-memory N] [--seed S]

With the defaults it writes the small, readable fixture of the end-to-end tests
(tests/fixtures/realistic.json); larger counts make the benchmark's fixture (hundreds
of services, thousands of shared-memory rows). The values are deterministic for a seed.
"""
import argparse
import json
import random

V, NV, I, BI, D = "VARCHAR", "NVARCHAR", "INTEGER", "BIGINT", "DOUBLE"

# The query texts, byte for byte as the exporter sends them.
Q = {
    "info": "select  SYSTEM_ID AS SID, DATABASE_NAME AS DB_NAME,Version from \"SYS\".\"M_DATABASE\";",
    "host": " select HOST,USED_PHYSICAL_MEMORY,FREE_PHYSICAL_MEMORY from SYS.M_HOST_RESOURCE_UTILIZATION\n\t",
    "stats": " select SERVICE_NAME,HOST,PORT,ACTIVE_STATUS, seconds_between(TO_SECONDDATE(START_TIME),TO_SECONDDATE(SYS_TIMESTAMP)) as DURATION, PROCESS_CPU_TIME,TOTAL_CPU_TIME,TOTAL_CPU,PROCESS_PHYSICAL_MEMORY,PHYSICAL_MEMORY,REQUESTS_PER_SEC,RESPONSE_TIME,FINISHED_NON_INTERNAL_REQUEST_COUNT,ACTIVE_REQUEST_COUNT,PENDING_REQUEST_COUNT,ACTIVE_THREAD_COUNT,THREAD_COUNT from SYS.M_SERVICE_STATISTICS\t",
    "license": "select  hardware_key,system_id,product_limit,days_between(TO_SECONDDATE(CURRENT_TIMESTAMP),TO_SECONDDATE(expiration_date)) as expire_days from sys.m_license",
    "disks": "SELECT HOST,PATH,USAGE_TYPE,TOTAL_SIZE,USED_SIZE FROM SYS.M_DISKS",
    "shm": "SELECT HOST,PORT, CATEGORY,ALLOCATED_SIZE,USED_SIZE,FREE_SIZE FROM SYS.M_SHARED_MEMORY;",
    "cs_tables": "SELECT TOP 5  HOST,PORT,SCHEMA_NAME,TABLE_NAME,PART_ID,MEMORY_SIZE_IN_TOTAL,RECORD_COUNT,READ_COUNT,WRITE_COUNT,MERGE_COUNT  FROM SYS.M_CS_TABLES   WHERE SCHEMA_NAME NOT LIKE 'SYS%'  AND SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE 'HANA%' AND  SCHEMA_NAME NOT LIKE 'UI%'   ORDER BY MEMORY_SIZE_IN_TOTAL DESC ;",
    "svc_repl": " SELECT HOST,PORT,VOLUME_ID,SECONDARY_HOST,SECONDARY_PORT,SECONDARY_ACTIVE_STATUS,SECONDARY_FULLY_RECOVERABLE,REPLICATION_MODE,REPLICATION_STATUS   from SYS.M_SERVICE_REPLICATION;",
    "config": "SELECT VALUE as LOG_MODE FROM M_INIFILE_CONTENTS WHERE FILE_NAME = 'global.ini' AND SECTION = 'persistence' AND  LAYER_NAME='DEFAULT' AND  KEY='log_mode';",
    "sys_repl": "select SITE_NAME,SITE_ID,SECONDARY_SITE_NAME,SECONDARY_SITE_ID,REPLICATION_MODE,REPLICATION_STATUS,OPERATION_MODE,TIER from SYS.M_SYSTEM_REPLICATION;",
    "unloads": "SELECT COUNT(*) as CS_UNLOAD_COUNT,SCHEMA_NAME FROM \"SYS\".\"M_CS_UNLOADS\"  WHERE SCHEMA_NAME NOT LIKE 'SYS%'  AND SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE 'HANA%' AND  SCHEMA_NAME NOT LIKE 'UI%' GROUP BY SCHEMA_NAME ORDER BY COUNT(*) DESC;",
    "loads": "SELECT COUNT(*) CS_LOAD_COUNT,SCHEMA_NAME  FROM \"SYS\".\"M_CS_LOADS\" WHERE SCHEMA_NAME NOT LIKE 'SYS%'  AND SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE 'HANA%' AND  SCHEMA_NAME NOT LIKE 'UI%'  GROUP BY SCHEMA_NAME  ORDER BY COUNT(*) DESC;",
    "rs_tables": "select TOP 5 (ALLOCATED_FIXED_PART_SIZE+ALLOCATED_VARIABLE_PART_SIZE) as TOTAL_ALLOCATED_SIZE  ,\n\t(USED_FIXED_PART_SIZE+USED_VARIABLE_PART_SIZE)as TOTAL_USED_SIZE ,\t SCHEMA_NAME,TABLE_NAME  from  SYS.M_RS_TABLES\n\t WHERE SCHEMA_NAME NOT LIKE 'SYS%' AND SCHEMA_NAME NOT LIKE '_SYS%' AND SCHEMA_NAME NOT LIKE 'HANA%' AND  SCHEMA_NAME NOT LIKE 'UI%' and(ALLOCATED_FIXED_PART_SIZE+ALLOCATED_VARIABLE_PART_SIZE) !=0\t ORDER BY TOTAL_ALLOCATED_SIZE  DESC , TOTAL_USED_SIZE DESC;",
}

SERVICES = ["nameserver", "indexserver", "xsengine", "compileserver", "preprocessor",
            "webdispatcher", "diserver", "scriptserver", "dpserver", "docstore"]
CATEGORIES = ["STATISTICS", "CS", "RS", "PERSISTENCE", "SQL", "POOL", "TRANSACTION",
              "MVCC", "LOG", "HEAP"]
SCHEMAS = ["SALES", "FINANCE", "ERP", "HR", "LOGISTICS", "CRM"]


def statement(sql, columns, rows):
    return {"sql": sql, "columns": [{"name": n, "type": t} for n, t in columns], "rows": rows}


def build(hosts, services, shared_memory, seed):
    rnd = random.Random(seed)
    host_names = ["hana%d" % (i + 1) for i in range(hosts)]
    gib = 1 << 30

    svc_rows = []
    for i in range(services):
        host = host_names[i % hosts]
        port = 30001 + i
        name = SERVICES[i % len(SERVICES)] + ("" if i < len(SERVICES) else "-%d" % i)
        status = "YES" if i % 7 else "STOPPING"
        svc_rows.append([name, host, port, status, 86400 + i * 60, 1000 + rnd.randrange(100000),
                         50000 + rnd.randrange(1000000), rnd.randrange(100),
                         rnd.randrange(8 * gib), rnd.randrange(16 * gib),
                         round(rnd.random() * 100, 3), round(rnd.random() * 50, 3),
                         rnd.randrange(10 ** 7), rnd.randrange(50), rnd.randrange(10),
                         rnd.randrange(40), 40 + rnd.randrange(200)])

    shm_rows = []
    for i in range(shared_memory):
        host = host_names[i % hosts]
        port = 30001 + (i // len(CATEGORIES)) % max(services, 1)
        category = CATEGORIES[i % len(CATEGORIES)] + ("" if i < len(CATEGORIES) * max(services, 1)
                                                      else "_%d" % i)
        alloc = rnd.randrange(1 << 20, 1 << 30)
        used = rnd.randrange(alloc)
        shm_rows.append([host, port, category, alloc, used, alloc - used])

    st = [
        statement(Q["info"], [("SID", V), ("DB_NAME", NV), ("VERSION", V)],
                  [["HXE", "HXE", "2.00.045.00.1575639312"]]),
        statement(Q["host"], [("HOST", V), ("USED_PHYSICAL_MEMORY", BI), ("FREE_PHYSICAL_MEMORY", BI)],
                  [[h, 24 * gib + i * gib, 8 * gib - i * gib // 4] for i, h in enumerate(host_names)]),
        statement(Q["stats"], [("SERVICE_NAME", V), ("HOST", V), ("PORT", I), ("ACTIVE_STATUS", V),
                               ("DURATION", BI), ("PROCESS_CPU_TIME", BI), ("TOTAL_CPU_TIME", BI),
                               ("TOTAL_CPU", I), ("PROCESS_PHYSICAL_MEMORY", BI),
                               ("PHYSICAL_MEMORY", BI), ("REQUESTS_PER_SEC", D),
                               ("RESPONSE_TIME", D), ("FINISHED_NON_INTERNAL_REQUEST_COUNT", BI),
                               ("ACTIVE_REQUEST_COUNT", I), ("PENDING_REQUEST_COUNT", I),
                               ("ACTIVE_THREAD_COUNT", I), ("THREAD_COUNT", I)], svc_rows),
        statement(Q["license"], [("HARDWARE_KEY", V), ("SYSTEM_ID", V), ("PRODUCT_LIMIT", I),
                                 ("EXPIRE_DAYS", I)],
                  [["k2463104561", "HXE", 2147483647, 364]]),
        statement(Q["disks"], [("HOST", V), ("PATH", NV), ("USAGE_TYPE", V), ("TOTAL_SIZE", BI),
                               ("USED_SIZE", BI)],
                  [r for h in host_names for r in (
                      [h, "/hana/data/HXE/", "DATA", 100 * gib, 21 * gib],
                      [h, "/hana/log/HXE/", "LOG", 50 * gib, 3 * gib],
                      [h, "/usr/sap/HXE/HDB90/", "TRACE", 20 * gib, gib // 2])]),
        statement(Q["shm"], [("HOST", V), ("PORT", I), ("CATEGORY", V), ("ALLOCATED_SIZE", BI),
                             ("USED_SIZE", BI), ("FREE_SIZE", BI)], shm_rows),
        statement(Q["cs_tables"], [("HOST", V), ("PORT", I), ("SCHEMA_NAME", NV), ("TABLE_NAME", NV),
                                   ("PART_ID", I), ("MEMORY_SIZE_IN_TOTAL", BI), ("RECORD_COUNT", BI),
                                   ("READ_COUNT", BI), ("WRITE_COUNT", BI), ("MERGE_COUNT", BI)],
                  [[host_names[0], 30003, SCHEMAS[i], "T_%s_%d" % (SCHEMAS[i], i), 0,
                    (5 - i) * 200 * (1 << 20), 10 ** 6 * (5 - i), 5000 * i, 300 * i, i]
                   for i in range(5)]),
        statement(Q["svc_repl"], [("HOST", V), ("PORT", I), ("VOLUME_ID", I), ("SECONDARY_HOST", V),
                                  ("SECONDARY_PORT", I), ("SECONDARY_ACTIVE_STATUS", V),
                                  ("SECONDARY_FULLY_RECOVERABLE", V), ("REPLICATION_MODE", V),
                                  ("REPLICATION_STATUS", V)],
                  [[host_names[0], 30001, 1, "hana-dr1", 30001, "YES", "TRUE", "SYNC", "ACTIVE"],
                   [host_names[0], 30003, 2, "hana-dr1", 30003, "YES", "FALSE", "SYNC", "SYNCING"]]),
        statement(Q["config"], [("LOG_MODE", NV)], [["normal"]]),
        statement(Q["sys_repl"], [("SITE_NAME", V), ("SITE_ID", I), ("SECONDARY_SITE_NAME", V),
                                  ("SECONDARY_SITE_ID", I), ("REPLICATION_MODE", V),
                                  ("REPLICATION_STATUS", V), ("OPERATION_MODE", V), ("TIER", I)],
                  [["PRIMARY", 1, "DR", 2, "SYNC", "ACTIVE", "logreplay", 2]]),
        statement(Q["unloads"], [("CS_UNLOAD_COUNT", BI), ("SCHEMA_NAME", NV)],
                  [[12, "SALES"], [3, "HR"]]),
        statement(Q["loads"], [("CS_LOAD_COUNT", BI), ("SCHEMA_NAME", NV)],
                  [[140, "SALES"], [61, "FINANCE"], [9, "HR"]]),
        statement(Q["rs_tables"], [("TOTAL_ALLOCATED_SIZE", BI), ("TOTAL_USED_SIZE", BI),
                                   ("SCHEMA_NAME", NV), ("TABLE_NAME", NV)],
                  [[(5 - i) * 4 << 20, (5 - i) * 3 << 20, SCHEMAS[i], "RT_%d" % i] for i in range(5)]),
    ]
    return {"users": [{"name": "SYSTEM", "password": "Manager1"}], "statements": st}


def dump(doc):
    """One statement's rows one per line, so the small fixture stays readable."""
    d = lambda x: json.dumps(x, ensure_ascii=False)
    out = ['{', '  "users": %s,' % d(doc["users"]), '  "statements": [']
    parts = []
    for s in doc["statements"]:
        cols = ",\n".join("      " + d(c) for c in s["columns"])
        rows = ",\n".join("      " + d(r) for r in s["rows"])
        parts.append('    {"sql": %s,\n     "columns": [\n%s],\n     "rows": [\n%s]}' % (d(s["sql"]), cols, rows))
    out.append(",\n".join(parts))
    out += ['  ]', '}']
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True)
    p.add_argument("--hosts", type=int, default=1)
    p.add_argument("--services", type=int, default=4)
    p.add_argument("--shared-memory", type=int, default=3)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    with open(a.out, "w") as f:
        f.write(dump(build(a.hosts, a.services, a.shared_memory, a.seed)))


if __name__ == "__main__":
    main()
