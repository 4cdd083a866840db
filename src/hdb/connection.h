// One logged-in session on a HANA SQL port: the request/reply exchange over a Transport.
//
// Open: initialization handshake, AUTHENTICATE offering SCRAMPBKDF2SHA256 and
// SCRAMSHA256, CONNECT (the server's proof is checked; the session id kept).
// ExecuteDirect runs a statement text and returns the metadata and the first batch of
// rows; FetchNext and CloseResultSet work on its result set id; Disconnect ends the
// session (best effort).
//
// Every reply is untrusted input: lengths, counts and offsets are checked, a message may
// be at most kMaxMessageSize bytes, and its buffer grows with the bytes that arrive, not
// with the length its header claims: a reply is read as its header, then pieces that at
// most double what has arrived, each one read within the transport's time-out. An I/O failure, a malformed reply or a fatal server
// error marks the connection broken(); a broken connection is not to be used again
// (its owner closes it). A database error (SQL error code and text) leaves it usable.
// Not thread-safe: one user at a time (the pool hands it out). Owns its transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "hdb/metadata.h"
#include "hdb/transport.h"
#include "hdb/wire.h"

namespace moltrix::hdb {

// Rows asked for per FETCHNEXT.
inline constexpr std::int32_t kFetchSize = 32767;
// The data format version the client asks for: new date types, BOOLEAN, fixed types.
inline constexpr int kRequestedDataFormatVersion = 8;

// One RESULTSET part and the reply message that holds it.
struct ResultBatch {
  std::vector<std::uint8_t> buffer;
  std::span<const std::uint8_t> rows;  // view into buffer
  std::int32_t row_count = 0;
  std::uint8_t attributes = 0;

  bool last() const { return (attributes & 0x01) != 0; }
  bool closed_by_server() const { return (attributes & 0x10) != 0; }
};

// Every value takes at least one byte: a row count larger than the data allows is a lie,
// and rows without columns are refused.
bool PlausibleRowCount(std::int32_t rows, std::size_t bytes, std::size_t columns);

struct QueryResult {
  std::vector<ColumnMetadata> columns;
  std::uint64_t result_set_id = 0;
  bool has_result_set = false;  // false for a statement without a result set
  ResultBatch first;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open(std::unique_ptr<Transport> transport,
                                                  std::string_view user, std::string_view password);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<QueryResult> ExecuteDirect(std::string_view sql);
  Status FetchNext(std::uint64_t result_set_id, std::int32_t fetch_size, ResultBatch& out);
  Status CloseResultSet(std::uint64_t result_set_id);
  // Sends DISCONNECT and waits for its answer, unless broken; never fails.
  void Disconnect();

  bool broken() const { return broken_; }
  int data_format_version() const { return data_format_version_; }
  std::int64_t session_id() const { return session_id_; }
  std::chrono::steady_clock::time_point created() const { return created_; }
  const std::string& address() const { return transport_->address(); }

 private:
  struct Reply {
    std::vector<std::uint8_t> buffer;
    Message message;
    const Segment& segment() const { return message.segments[0]; }
  };

  explicit Connection(std::unique_ptr<Transport> transport);
  Status Login(std::string_view user, std::string_view password);
  MessageBuilder Request(MessageType type, bool commit);
  // Sends the request and reads its reply; database errors become an error Status.
  Result<Reply> RoundTrip(MessageBuilder& request);
  // Reads `length` varpart bytes after the header already in `buffer`.
  Status ReadVarpart(std::size_t length, std::vector<std::uint8_t>& buffer);
  Status Broken(Status s);
  Status Malformed(const std::string& what);

  const std::unique_ptr<Transport> transport_;
  const std::chrono::steady_clock::time_point created_;
  std::int64_t session_id_ = 0;
  std::int32_t packet_count_ = 0;
  int data_format_version_ = 1;
  bool broken_ = false;
};

}  // namespace moltrix::hdb
