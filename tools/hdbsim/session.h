// One client connection's protocol state, without any I/O: a request message in, the
// reply message out.
//
// The connection loop (server.h) reads the 14-byte initialization request, answers it
// with kInitReply, then hands every complete message to Handle(). Handle parses the
// message with bounds checks; a message that cannot be parsed ends the connection
// (kClose, no reply). Otherwise it fills `reply` and says whether the connection goes on.
//
// Login: AUTHENTICATE picks the fixture's SCRAM method (or the other SCRAM method when
// the client does not offer it) and answers salt and server challenge, for unknown users
// too; CONNECT checks the client proof and either opens the session (non-zero session
// id, server proof, connect options with the negotiated data format version) or refuses
// with SQL error 10 "authentication failed". Then EXECUTEDIRECT, PREPARE, EXECUTE,
// DROPSTATEMENTID, FETCHNEXT, CLOSERESULTSET, COMMIT, ROLLBACK and DISCONNECT are served;
// other message types get an SQL error and the connection stays usable.
//
// Prepared statements (without parameters): PREPARE looks the text up without executing
// it and answers a statement id, an empty PARAMETERMETADATA part and, for a statement
// with columns, its RESULTSETMETADATA (function code SELECT; DDL without columns); a text
// no entry matches gets the unknown-statement error. EXECUTE with the statement id
// answers what EXECUTEDIRECT of the text would, less the metadata the client already
// has; DROPSTATEMENTID forgets the id. An id the session does not know (never prepared,
// dropped, or forgotten) is an SQL error. At most kMaxStatements stay prepared per
// session: preparing one more forgets the oldest.
//
// Result sets: the first batch goes with the EXECUTEDIRECT (or EXECUTE) reply, later
// ones answer FETCHNEXT; each batch holds at most the client's fetch size, 32767 rows
// and about 128 KiB. The last batch carries LASTPACKET (plus ROWNOTFOUND when empty); the
// cursor stays open until CLOSERESULTSET or the end of the session. At most kMaxCursors
// stay open per session: opening one more forgets the oldest. With `fetch_error_after`
// N the batches stop after row N without LASTPACKET, and the FETCHNEXT that would go on
// gets the fetch error (for N = 0 the execute reply opens the result set with no rows).
//
// Not thread-safe: one session belongs to one connection thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hdb/scram.h"
#include "hdb/wire.h"
#include "sim_state.h"

namespace moltrix::hdbsim {

inline constexpr std::array<std::uint8_t, 8> kInitReply = {0x04, 0x14, 0x00, 0x04,
                                                           0x01, 0x00, 0x00, 0x00};
// Whether 14 bytes are an initialization request the simulator serves (little-endian).
bool ValidInitRequest(std::span<const std::uint8_t> request);

// The largest request message accepted (header included).
inline constexpr std::size_t kMaxRequestSize = 16u << 20;
// Limits of one result batch.
inline constexpr std::size_t kMaxBatchRows = 32767;
inline constexpr std::size_t kMaxReplyBytes = 128u << 10;
// Rows in the EXECUTEDIRECT reply when the request names no fetch size.
inline constexpr std::size_t kFirstBatchRows = 1024;
inline constexpr std::size_t kMaxCursors = 1024;
inline constexpr std::size_t kMaxStatements = 1024;

class Session {
 public:
  // Waits up to the given time; returns false when the simulator is stopping.
  using Waiter = std::function<bool(std::chrono::milliseconds)>;
  enum class Next { kContinue, kClose };

  Session(SimState& state, Waiter wait);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one complete message (32-byte header + varpart).
  Next Handle(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply);

  bool connected() const { return phase_ == Phase::kConnected; }
  std::size_t open_cursors() const { return cursors_.size(); }
  std::size_t prepared_statements() const { return prepared_.size(); }

 private:
  enum class Phase { kNew, kAuthenticating, kConnected };
  struct Cursor {
    const Statement* statement = nullptr;
    std::shared_ptr<const EncodedRows> rows;
    std::size_t next = 0;     // first row not yet sent
    std::size_t deliver = 0;  // rows the client may get
    bool fail_after = false;  // a fetch past `deliver` fails
  };

  Next Authenticate(const hdb::Segment& seg, std::int32_t packet, std::vector<std::uint8_t>& reply);
  Next Connect(const hdb::Segment& seg, std::int32_t packet, std::vector<std::uint8_t>& reply);
  Next ExecuteDirect(const hdb::Segment& seg, std::int32_t packet,
                     std::vector<std::uint8_t>& reply);
  Next Prepare(const hdb::Segment& seg, std::int32_t packet, std::vector<std::uint8_t>& reply);
  Next Execute(const hdb::Segment& seg, std::int32_t packet, std::vector<std::uint8_t>& reply);
  Next DropStatementId(const hdb::Segment& seg, std::int32_t packet,
                       std::vector<std::uint8_t>& reply);
  // Executes the text and answers as EXECUTEDIRECT does; `with_metadata` false leaves
  // out the RESULTSETMETADATA part (EXECUTE of a prepared statement).
  Next Run(const std::string& sql, const hdb::Segment& seg, std::int32_t packet, bool with_metadata,
           std::vector<std::uint8_t>& reply);
  Next FetchNext(const hdb::Segment& seg, std::int32_t packet, std::vector<std::uint8_t>& reply);
  Next CloseResultSet(const hdb::Segment& seg, std::int32_t packet,
                      std::vector<std::uint8_t>& reply);

  void ErrorReply(std::int64_t session_id, std::int32_t packet, const SqlError& error,
                  std::vector<std::uint8_t>& reply) const;
  void EmptyReply(std::int32_t packet, hdb::FunctionCode code,
                  std::vector<std::uint8_t>& reply) const;
  // Appends a RESULTSET part with the cursor's next batch (at most max_rows, `budget`
  // bytes of rows) and advances the cursor.
  void AppendBatch(hdb::MessageBuilder& b, Cursor& c, std::size_t max_rows,
                   std::size_t budget) const;

  SimState& state_;
  const Waiter wait_;
  Phase phase_ = Phase::kNew;
  std::int64_t session_id_ = 0;
  std::int32_t data_format_version_ = 1;
  Encoding encoding_ = Encoding::kLegacy;

  // Login in progress.
  std::string user_;
  std::optional<std::size_t> user_index_;
  hdb::ScramMethod method_ = hdb::ScramMethod::kPbkdf2Sha256;
  std::array<std::uint8_t, hdb::kSaltSize> salt_{};
  std::array<std::uint8_t, hdb::kServerChallengeSize> server_challenge_{};
  std::vector<std::uint8_t> client_challenge_;

  std::map<std::uint64_t, Cursor> cursors_;  // by result set id, oldest first
  std::uint64_t next_cursor_id_ = 1;
  std::map<std::uint64_t, std::string> prepared_;  // statement text by id, oldest first
  std::uint64_t next_statement_id_ = 1;
};

}  // namespace moltrix::hdbsim
