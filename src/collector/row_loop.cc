#include "collector/row_loop.h"

namespace moltrix::collector {

Status ForEachRow(hdb::Db& db, std::string_view sql, std::span<const hdb::RowTarget> targets,
                  const std::function<void()>& on_row) {
  Result<hdb::Rows> query = db.Query(sql);
  if (!query.ok()) return query.status();
  hdb::Rows& rows = query.value();
  while (rows.Next()) {
    if (Status read = rows.Scan(targets); !read.ok()) {
      rows.Close().IgnoreError();
      return read;
    }
    on_row();
  }
  // Next() returns false both at the end of the rows and when fetching failed; a
  // failed fetch would otherwise pass for a complete, shorter result.
  Status fetch = rows.Err();
  rows.Close().IgnoreError();
  return fetch;
}

}  // namespace moltrix::collector
