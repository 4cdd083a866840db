// The HANA SQL client's public face: a pooled database handle, result sets and the
// row targets that a row is read into.
//
// Db::Open parses a connection string "hdb://USER:PASSWORD@HOST:PORT?timeout=N" and does
// not connect. The first Ping or Query opens the connection (TCP connect, TLS handshake
// when the string asks for TLS, protocol handshake, login). The handle keeps at most
// SetMaxOpenConns connections (the exporter uses 1); a Query waits until a connection is free, that
// is until the result set of the query before it has been closed.
//
// Thread-safety: Db is safe for use by many threads at once. A Rows belongs to the
// thread that got it from Query. Close the Rows (or destroy it) before the Db.
// Ownership: Db owns its connections; Rows borrows one connection until it is closed,
// which gives it back to the handle.
// Errors: every failure is a Status whose text names the operation and, for network
// failures, the address ("dial tcp 127.0.0.1:30015: connect: connection refused"); a
// database error carries the SQL error code and message ("SQL Error 259 - invalid table
// name: ..."). The password never appears in any error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"

namespace moltrix::hdb {

// Row targets. One per selected column, set up once and overwritten by every row.
//
// TextTarget: the column as text. An integer becomes its decimal digits, a double the
// shortest text that reads back as the same double (see base/format.h), a point in time
// its RFC 3339 form in UTC, a boolean "true"/"false", binary its bytes. NULL fails.
struct TextTarget {
  std::string value;
};
// NumberTarget: the column as a double. An integer becomes the nearest double, a text
// is read as a decimal floating-point literal. NULL or a non-number fails.
struct NumberTarget {
  double value = 0;
};
// RawTextTarget: the column's bytes as text; NULL gives the empty text.
struct RawTextTarget {
  std::string value;
};
// NullableTextTarget: like TextTarget, but NULL gives valid == false instead of failing.
struct NullableTextTarget {
  std::string value;
  bool valid = false;
};

using RowTarget = std::variant<TextTarget*, NumberTarget*, RawTextTarget*, NullableTextTarget*>;

struct ColumnInfo {
  std::string name;       // as the database reports it (the column's display name)
  std::uint8_t type = 0;  // protocol type code
};

class Connection;
class Pool;

// A result set. Move-only; closes itself on destruction (RAII).
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  // Advances to the next row, fetching a further batch from the server when needed.
  // Returns false at the end of the rows or when fetching failed; Err() tells which.
  bool Next();

  // Reads the current row into `targets` (one per column, in select-list order). On
  // failure stops at the leftmost column that cannot be stored and returns
  // "sql: Scan error on column index %d, name %q: REASON"; targets to its left have
  // been overwritten. Needs a preceding Next() that returned true.
  Status Scan(std::span<const RowTarget> targets);

  // The failure that ended Next(), or ok at the end of the rows and before it.
  const Status& Err() const;

  // Closes the result set on the server and gives the connection back to the handle.
  // Idempotent; after it, Next() returns false.
  Status Close();

  const std::vector<ColumnInfo>& Columns() const;

  struct Impl;

 private:
  friend class Db;
  explicit Rows(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Db {
 public:
  // Parses the connection string; does not connect. With TLS asked for, reads the CA
  // file it names (see tls.h). Fails with "invalid port \":PORT\" after host",
  // "failed to parse timeout: TEXT", or when the CA file cannot be read.
  static Result<std::unique_ptr<Db>> Open(std::string_view dsn);

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();  // closes every connection

  // Pool limits. n <= 0 for open means unlimited; for idle, 0 keeps no idle connection.
  void SetMaxOpenConns(int n);
  void SetMaxIdleConns(int n);
  // A connection older than this is closed instead of being used again; 0 = no limit.
  void SetConnMaxLifetime(std::chrono::nanoseconds d);

  // Opens a connection if none is idle (connect, handshake, login) and checks that the
  // database answers.
  Status Ping();

  // Runs a statement text without parameters. Waits for a free connection.
  Result<Rows> Query(std::string_view sql);

  // Closes every connection (DISCONNECT, then the socket). Later calls fail.
  Status Close();

  struct Impl;

 private:
  explicit Db(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace moltrix::hdb
