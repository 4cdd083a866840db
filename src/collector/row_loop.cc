#include "collector/row_loop.h"

#include <string>

#include "collector/logging.h"

namespace moltrix::collector {

namespace {

// The rows were read (or the read already failed): a close that fails changes nothing the
// collector reports, but a stalled or refused close is worth seeing when debugging.
void Close(hdb::Rows& rows, std::string_view collector) {
  if (Status closed = rows.Close(); !closed.ok()) {
    LogDebug("Error closing result set for collect." + std::string(collector) + ":", closed);
  }
}

}  // namespace

Status ForEachRow(hdb::Db& db, std::string_view collector, std::string_view sql,
                  std::span<const hdb::RowTarget> targets, const std::function<void()>& on_row) {
  Result<hdb::Rows> query = db.Query(sql);
  if (!query.ok()) return query.status();
  hdb::Rows& rows = query.value();
  while (rows.Next()) {
    if (Status read = rows.Scan(targets); !read.ok()) {
      Close(rows, collector);
      return read;
    }
    on_row();
  }
  // Next() returns false both at the end of the rows and when fetching failed; a
  // failed fetch would otherwise pass for a complete, shorter result.
  Status fetch = rows.Err();
  Close(rows, collector);
  return fetch;
}

}  // namespace moltrix::collector
