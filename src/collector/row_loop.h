// The row loop that every collector shares: run one query, read each row into the
// collector's row targets, hand the row to the collector's mapping.
//
// Returns the query's error unchanged; a row read's error ("sql: Scan error on column
// index N, name \"COL\": ..."); the error that ended fetching a further row (the rows
// read before it have been mapped); or ok at the end of the rows. The result set is
// closed on every way out; a failure to close it does not fail the collector, since the
// rows were read, and is logged at debug level as "Error closing result set for
// collect.COLLECTOR: ERROR".
//
// Thread-safety: each call owns its result set; `db` is shared safely between threads.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "base/status.h"
#include "hdb/db.h"

namespace moltrix::collector {

Status ForEachRow(hdb::Db& db, std::string_view collector, std::string_view sql,
                  std::span<const hdb::RowTarget> targets, const std::function<void()>& on_row);

}  // namespace moltrix::collector
