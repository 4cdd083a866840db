// A minimal HANA client for the simulator's tests: builds requests with the codec and
// reads the replies. `Exchange` carries one request to the simulator and returns the
// reply bytes (an in-process Session or a socket).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hdb/auth_fields.h"
#include "hdb/options.h"
#include "hdb/scram.h"
#include "hdb/wire.h"

namespace moltrix::hdbsim::testing {

using Bytes = std::vector<std::uint8_t>;
using Exchange = std::function<Bytes(const Bytes&)>;

struct Reply {
  Bytes bytes;
  hdb::Message message;
  const hdb::Segment& segment() const { return message.segments.front(); }
  const hdb::Part* Find(hdb::PartKind k) const { return segment().Find(k); }
  bool is_error() const { return segment().kind == hdb::SegmentKind::kError; }
  // Code and text of the first error in the ERROR part.
  std::int32_t error_code() const;
  std::string error_text() const;
  std::string sql_state() const;
};

class SimClient {
 public:
  explicit SimClient(Exchange exchange) : exchange_(std::move(exchange)) {}

  // Sends a request with the given parts (kind, argument count, data).
  struct PartSpec {
    hdb::PartKind kind;
    std::int32_t count;
    Bytes data;
  };
  std::optional<Reply> Send(hdb::MessageType type, const std::vector<PartSpec>& parts);

  // AUTHENTICATE + CONNECT. Returns the CONNECT reply (an error reply when refused).
  std::optional<Reply> Login(const std::string& user, const std::string& password,
                             std::vector<std::string> methods = {"SCRAMPBKDF2SHA256",
                                                                 "SCRAMSHA256"},
                             std::int32_t data_format_version = 1, bool check_server_proof = true);
  std::optional<Reply> ExecuteDirect(const std::string& sql,
                                     std::optional<std::int32_t> fetch_size = std::nullopt);
  std::optional<Reply> FetchNext(std::uint64_t result_set_id, std::int32_t fetch_size);
  std::optional<Reply> CloseResultSet(std::uint64_t result_set_id);

  std::int64_t session_id() const { return session_id_; }
  std::int32_t data_format_version() const { return data_format_version_; }

 private:
  Exchange exchange_;
  std::int64_t session_id_ = 0;
  std::int32_t packet_ = 0;
  std::int32_t data_format_version_ = 0;
};

Bytes U64Bytes(std::uint64_t v);
Bytes I32Bytes(std::int32_t v);

}  // namespace moltrix::hdbsim::testing
