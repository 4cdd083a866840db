/*
 * Gives callers database handles and row cursors on top of a connection pool. Db::Query takes a
 * connection from the pool, runs the statement and moves both the connection and the first batch
 * into a Rows. Rows::Next decodes one row at a time into cells, fetching a new batch when the
 * current one is used up, and Scan stores those cells into the caller's targets. The end of the
 * rows, a failure, Close and the destructor all lead to Finish, which gives the connection back
 * once.
 */
#include "hdb/db.h"

#include "hdb/connection.h"
#include "hdb/dsn.h"
#include "hdb/pool.h"
#include "hdb/scan.h"
#include "hdb/tls.h"
#include "hdb/values.h"

namespace moltrix::hdb {

struct Rows::Impl {
  // Shared ownership lets a Rows outlive the Db that made it and still return its connection.
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Connection> conn;  // borrowed from the pool until Close
  std::vector<ColumnMetadata> metadata;
  std::vector<ColumnInfo> columns;
  std::vector<Cell> cells;
  std::uint64_t result_set_id = 0;
  bool has_result_set = false;
  ResultBatch batch;
  ByteReader reader;
  std::int32_t left = 0;  // rows of the batch not yet read
  bool have_row = false;
  bool done = false;  // no further rows: end reached, failure or closed
  bool closed = false;
  Status err;
  Status close_status;

  void Take(ResultBatch&& b) {
    batch = std::move(b);
    // The reader must be made from the new rows view; the old one pointed into the buffer just
    // replaced.
    reader = ByteReader(batch.rows);
    left = batch.row_count;
  }

  // Gives the connection back, closing the result set on the server first if needed.
  Status Finish() {
    // A repeated call returns the outcome of the first, so Close still reports a close failure
    // that Next ignored at the end of the rows.
    if (closed) return close_status;
    closed = true;
    done = true;
    have_row = false;
    if (conn != nullptr && has_result_set && !batch.closed_by_server() && !conn->broken()) {
      close_status = conn->CloseResultSet(result_set_id);
      // After a failed fetch the server may already have dropped the cursor; Err() tells
      // the failure, and a refused close adds nothing to it.
      if (!err.ok()) close_status = Status::Ok();
    }
    // conn must not be used after this; done, set above, keeps Next away from it.
    pool->Release(std::move(conn));
    return close_status;
  }

  bool Next() {
    have_row = false;
    if (done) return false;
    // A loop, since the first reply may hold no rows although more are to come.
    while (left == 0) {
      if (batch.last() || !has_result_set) {
        done = true;
        Finish().IgnoreError();
        return false;
      }
      ResultBatch next;
      Status s = conn->FetchNext(result_set_id, kFetchSize, next);
      if (s.ok() && !PlausibleRowCount(next.row_count, next.rows.size(), metadata.size())) {
        s = Status::Error("invalid reply from " + conn->address() + ": implausible row count");
      }
      if (!s.ok()) return Fail(std::move(s));
      // An empty batch that does not say it is the last one still ends the rows: asking
      // again could go on for ever.
      if (next.row_count == 0) next.attributes |= 0x01;
      Take(std::move(next));
    }
    // The whole row is decoded even if Scan is not called, which leaves the reader at the start of
    // the next row.
    for (std::size_t i = 0; i < metadata.size(); ++i) {
      if (!DecodeCell(reader, metadata[i], conn->data_format_version(), cells[i])) {
        return Fail(Status::Error("invalid reply from " + conn->address() +
                                  ": undecodable value in column " + std::to_string(i) + " (" +
                                  metadata[i].display_name + ", " + TypeName(metadata[i].type) +
                                  ")"));
      }
    }
    --left;
    have_row = true;
    return true;
  }

  bool Fail(Status s) {
    // Must be set before Finish, which looks at err to decide whether a refused close is worth
    // reporting.
    err = std::move(s);
    Finish().IgnoreError();
    return false;
  }
};

Rows::Rows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    // A defaulted assignment would destroy the old Impl without Finish, and its connection would
    // not go back to the pool.
    if (impl_) impl_->Finish().IgnoreError();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Rows::~Rows() {
  if (impl_) impl_->Finish().IgnoreError();
}

bool Rows::Next() { return impl_ && impl_->Next(); }

Status Rows::Scan(std::span<const RowTarget> targets) {
  if (!impl_ || !impl_->have_row) return Status::Error("sql: Scan called without calling Next");
  return StoreRow(impl_->cells, impl_->columns, targets);
}

const Status& Rows::Err() const {
  static const Status kOk;
  return impl_ ? impl_->err : kOk;
}

Status Rows::Close() { return impl_ ? impl_->Finish() : Status::Ok(); }

const std::vector<ColumnInfo>& Rows::Columns() const {
  static const std::vector<ColumnInfo> kNone;
  return impl_ ? impl_->columns : kNone;
}

struct Db::Impl {
  std::shared_ptr<Pool> pool;
};

Db::Db(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Db::~Db() { Close().IgnoreError(); }

Result<std::unique_ptr<Db>> Db::Open(std::string_view dsn) {
  Result<Dsn> parsed = ParseDsn(dsn);
  if (!parsed.ok()) return parsed.status();
  // The authorities are read here, once per handle, so a renewed CA file counts from
  // the next handle on.
  std::shared_ptr<const TlsClient> tls;
  if (parsed->tls.enabled) {
    Result<std::shared_ptr<const TlsClient>> client =
        TlsClient::Create(parsed->tls, parsed->host, parsed->port);
    if (!client.ok()) return client.status();
    tls = std::move(*client);
  }
  auto impl = std::make_unique<Impl>();
  impl->pool = std::make_shared<Pool>(std::move(*parsed), std::move(tls));
  return std::unique_ptr<Db>(new Db(std::move(impl)));
}

void Db::SetMaxOpenConns(int n) { impl_->pool->SetMaxOpen(n); }
void Db::SetMaxIdleConns(int n) { impl_->pool->SetMaxIdle(n); }
void Db::SetConnMaxLifetime(std::chrono::nanoseconds d) { impl_->pool->SetMaxLifetime(d); }

Status Db::Ping() {
  Result<Rows> rows = Query("SELECT 1 FROM DUMMY");
  if (!rows.ok()) return rows.status();
  // Running to the end makes Next close the result set and return the connection; a failure on the
  // way shows in Err.
  while (rows->Next()) {
  }
  Status err = rows->Err();
  Status closed = rows->Close();
  return err.ok() ? closed : err;
}

Result<Rows> Db::Query(std::string_view sql) {
  Result<std::unique_ptr<Connection>> conn = impl_->pool->Acquire();
  if (!conn.ok()) return conn.status();
  Result<QueryResult> result = (*conn)->ExecuteDirect(sql);
  if (!result.ok()) {
    // The connection goes back after a failure too: an ordinary SQL error leaves it usable.
    impl_->pool->Release(std::move(*conn));
    return result.status();
  }
  auto r = std::make_unique<Rows::Impl>();
  r->pool = impl_->pool;
  r->conn = std::move(*conn);
  r->metadata = std::move(result->columns);
  r->columns.reserve(r->metadata.size());
  for (const ColumnMetadata& c : r->metadata) {
    r->columns.push_back({c.display_name, static_cast<std::uint8_t>(c.type)});
  }
  // Next writes cells by column index, so there must be one per metadata entry.
  r->cells.resize(r->metadata.size());
  r->result_set_id = result->result_set_id;
  r->has_result_set = result->has_result_set;
  r->Take(std::move(result->first));
  return Rows(std::move(r));
}

Status Db::Close() {
  impl_->pool->Close();
  return Status::Ok();
}

}  // namespace moltrix::hdb
