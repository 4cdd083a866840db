/*
 * Runs one client connection of the simulated database server as a state machine that parses each
 * request and dispatches it on its message type. AUTHENTICATE stores the user, method, salt and
 * challenges that CONNECT needs for its proof check, and a good proof fixes the session id and row
 * encoding of later replies. Statements sent directly or by prepared id meet in Run, which stores
 * a cursor that FetchNext moves on through AppendBatch. Cursors and prepared texts belong to the
 * session, while users, statement answers and the log come from the shared SimState.
 */
#include "session.h"

#include <algorithm>
#include <optional>

#include "hdb/auth_fields.h"
#include "hdb/options.h"
#include "text.h"

namespace moltrix::hdbsim {
namespace {

using hdb::FunctionCode;
using hdb::MessageBuilder;
using hdb::MessageType;
using hdb::PartKind;
using hdb::SegmentKind;
namespace attr = hdb::part_attribute;

const SqlError kAuthenticationFailed{10, "authentication failed", "28000"};
const SqlError kNotConnected{1033, "error while parsing protocol: not connected", "HY000"};
const SqlError kUnknownResultSet{1033, "error while parsing protocol: unknown result set id",
                                 "HY000"};
const SqlError kUnknownStatementId{1033, "error while parsing protocol: unknown statement id",
                                   "HY000"};
const SqlError kNotSupported{7, "feature not supported", "HY000"};
const SqlError kMalformed{1033, "error while parsing protocol", "HY000"};

// Bytes of a reply besides the rows of its RESULTSET part.
constexpr std::size_t kReplyOverhead =
    hdb::kMessageHeaderSize + hdb::kSegmentHeaderSize + 3 * hdb::kPartHeaderSize + 8 + 16;

// Needs at least 8 bytes in `data`; both callers check the length first.
std::uint64_t ReadU64(std::span<const std::uint8_t> data) {
  hdb::ByteReader r(data);
  return r.U64();
}

// The id (result set or statement) in the request's part of that kind; none when the
// part is missing or too short.
std::optional<std::uint64_t> IdPart(const hdb::Segment& seg, PartKind kind) {
  const hdb::Part* p = seg.Find(kind);
  if (p == nullptr || p->data.size() < 8) return std::nullopt;
  return ReadU64(p->data);
}

}  // namespace

// The size check comes first because bytes up to index 13 are read below. Byte 11 equal to 0
// passes whatever follows it, while 1 there needs bytes 12 and 13 both equal to 1, so an ending of
// 1, 1, 0 is refused.
bool ValidInitRequest(std::span<const std::uint8_t> req) {
  if (req.size() != hdb::kInitRequestSize) return false;
  for (int i = 0; i < 4; ++i) {
    if (req[i] != 0xFF) return false;
  }
  // With one option it must be "endianness = little"; with none the rest is filler.
  return req[11] == 0 || (req[12] == 1 && req[13] == 1);
}

Session::Session(SimState& state, Waiter wait) : state_(state), wait_(std::move(wait)) {}

Session::Next Session::Handle(std::span<const std::uint8_t> request,
                              std::vector<std::uint8_t>& reply) {
  // Cleared first so that a kClose without an answer leaves no bytes of an earlier reply behind.
  // DISCONNECT is the case that returns kClose with a reply filled in.
  reply.clear();
  Result<hdb::Message> msg = hdb::ParseMessage(request);
  if (!msg.ok()) return Next::kClose;
  const hdb::Segment& seg = msg->segments.front();
  const std::int32_t packet = msg->header.packet_count;
  if (seg.kind != SegmentKind::kRequest) return Next::kClose;

  // These three types are handled in every phase, the login steps checking the phase themselves.
  // All others pass the kConnected check below, so their handlers can rely on a valid session id
  // and encoding.
  switch (seg.message_type) {
    case MessageType::kAuthenticate:
      return Authenticate(seg, packet, reply);
    case MessageType::kConnect:
      return Connect(seg, packet, reply);
    case MessageType::kDisconnect:
      EmptyReply(packet, FunctionCode::kDisconnect, reply);
      return Next::kClose;
    default:
      break;
  }
  if (phase_ != Phase::kConnected) {
    ErrorReply(0, packet, kNotConnected, reply);
    return Next::kContinue;
  }
  switch (seg.message_type) {
    case MessageType::kExecuteDirect:
      return ExecuteDirect(seg, packet, reply);
    case MessageType::kPrepare:
      return Prepare(seg, packet, reply);
    case MessageType::kExecute:
      return Execute(seg, packet, reply);
    case MessageType::kDropStatementId:
      return DropStatementId(seg, packet, reply);
    case MessageType::kFetchNext:
      return FetchNext(seg, packet, reply);
    case MessageType::kCloseResultSet:
      return CloseResultSet(seg, packet, reply);
    // COMMIT and ROLLBACK just echo their function code; the session keeps no transaction state,
    // and open cursors survive both.
    case MessageType::kCommit:
      EmptyReply(packet, FunctionCode::kCommit, reply);
      break;
    case MessageType::kRollback:
      EmptyReply(packet, FunctionCode::kRollback, reply);
      break;
    case MessageType::kClientPing:
      EmptyReply(packet, FunctionCode::kNil, reply);
      break;
    default:
      ErrorReply(session_id_, packet, kNotSupported, reply);
      break;
  }
  return Next::kContinue;
}

Session::Next Session::Authenticate(const hdb::Segment& seg, std::int32_t packet,
                                    std::vector<std::uint8_t>& reply) {
  // A second login on an open session is refused before any login field is touched, so the running
  // session is unaffected. In the kAuthenticating phase a repeated AUTHENTICATE is allowed and
  // starts over with new values.
  if (phase_ == Phase::kConnected) {
    ErrorReply(session_id_, packet, kNotSupported, reply);
    return Next::kContinue;
  }
  const hdb::Part* part = seg.Find(PartKind::kAuthentication);
  if (part == nullptr) return Next::kClose;
  Result<std::vector<hdb::Field>> fields = hdb::DecodeFieldList(part->data);
  // One user field plus whole pairs gives an odd count: 3 or 5 fields pass, while 4 would leave a
  // method without its challenge and closes the connection.
  if (!fields.ok() || fields->size() < 3 || fields->size() % 2 == 0) return Next::kClose;

  // Fields: user, then (method, client challenge) pairs.
  std::optional<hdb::ScramMethod> chosen;
  hdb::Field challenge;
  // Pass 0 accepts just the fixture's method, pass 1 the first method that parses. If the client
  // offers SHA-256 and then PBKDF2 and the fixture wants PBKDF2, pass 0 skips the pair at index 1
  // and takes the one at 3; if it offers SHA-256 alone, pass 0 finds nothing and pass 1 takes it.
  for (int pass = 0; pass < 2 && !chosen; ++pass) {
    for (std::size_t i = 1; i + 1 < fields->size(); i += 2) {
      std::optional<hdb::ScramMethod> m = hdb::ParseScramMethod(hdb::AsText((*fields)[i]));
      if (!m || (pass == 0 && *m != state_.fixture().auth)) continue;
      chosen = m;
      challenge = (*fields)[i + 1];
      break;
    }
  }
  if (!chosen || challenge.empty()) {
    // Going back to kNew drops a login begun by an earlier AUTHENTICATE, so a CONNECT cannot
    // finish it after this failure.
    phase_ = Phase::kNew;
    ErrorReply(0, packet, kAuthenticationFailed, reply);
    return Next::kContinue;
  }
  method_ = *chosen;
  user_ = StatementText(hdb::AsText((*fields)[0]));
  // Kept in the session because the proofs are computed over it when CONNECT arrives as a separate
  // request.
  client_challenge_.assign(challenge.begin(), challenge.end());
  user_index_ = state_.FindUser(user_);
  std::array<std::uint8_t, hdb::kSaltSize> made_up{};
  // Fills both the spare salt and the server challenge, so it runs for known users as well. If it
  // fails there is no challenge to send and the connection closes.
  if (!state_.LoginRandom(made_up, server_challenge_)) return Next::kClose;
  // An unknown user gets a made-up salt and fails at CONNECT, like a wrong password.
  salt_ = user_index_ ? state_.Salt(*user_index_) : made_up;

  std::vector<hdb::Field> server_data = {hdb::Field(salt_), hdb::Field(server_challenge_)};
  // The round count goes out as four bytes, highest first: 15000 is 0x3A98 and becomes 00 00 3A
  // 98. It is sent for PBKDF2 only, as a third field after salt and challenge.
  const std::uint8_t rounds[4] = {static_cast<std::uint8_t>(state_.fixture().pbkdf2_rounds >> 24),
                                  static_cast<std::uint8_t>(state_.fixture().pbkdf2_rounds >> 16),
                                  static_cast<std::uint8_t>(state_.fixture().pbkdf2_rounds >> 8),
                                  static_cast<std::uint8_t>(state_.fixture().pbkdf2_rounds)};
  if (method_ == hdb::ScramMethod::kPbkdf2Sha256) server_data.push_back(hdb::Field(rounds));
  const std::vector<std::uint8_t> nested = hdb::EncodeFieldList(server_data);
  // Two levels of field lists: the outer one holds the method name and one field whose bytes are
  // themselves the encoded list of salt, challenge and perhaps rounds.
  const hdb::Field outer[] = {hdb::AsField(hdb::ScramMethodName(method_)), hdb::Field(nested)};

  MessageBuilder b(0, packet);
  b.BeginReply(SegmentKind::kReply, FunctionCode::kNil);
  hdb::EncodeFieldList(outer, b.BeginPart(PartKind::kAuthentication, 0, 1));
  reply = b.Finish();
  phase_ = Phase::kAuthenticating;
  return Next::kContinue;
}

Session::Next Session::Connect(const hdb::Segment& seg, std::int32_t packet,
                               std::vector<std::uint8_t>& reply) {
  // CONNECT is valid only straight after a successful AUTHENTICATE, since the proof depends on the
  // salt and challenges stored there. Without one it gets session id 0 and an authentication
  // error; on an open session it gets the real id and "not supported".
  if (phase_ != Phase::kAuthenticating) {
    ErrorReply(phase_ == Phase::kConnected ? session_id_ : 0, packet,
               phase_ == Phase::kConnected ? kNotSupported : kAuthenticationFailed, reply);
    return Next::kContinue;
  }
  const hdb::Part* part = seg.Find(PartKind::kAuthentication);
  if (part == nullptr) return Next::kClose;
  Result<std::vector<hdb::Field>> fields = hdb::DecodeFieldList(part->data);
  if (!fields.ok() || fields->size() < 3) return Next::kClose;

  bool good = false;
  hdb::Key32 salted{};
  const std::string user = StatementText(hdb::AsText((*fields)[0]));
  Result<std::vector<hdb::Field>> proof = hdb::DecodeFieldList((*fields)[2], true);
  // User and method must repeat what AUTHENTICATE settled, and the third field must decode to a
  // list with exactly one proof. Any mismatch just leaves `good` false, so an unknown user,
  // another method and a wrong proof all get the same error.
  if (user_index_ && user == user_ && hdb::AsText((*fields)[1]) == hdb::ScramMethodName(method_) &&
      proof.ok() && proof->size() == 1) {
    Result<hdb::Key32> s = state_.SaltedPassword(*user_index_, method_);
    if (s.ok()) {
      // Kept outside the block because the server proof in the reply is computed from the same
      // salted password.
      salted = *s;
      const hdb::Key32 expected =
          hdb::ClientProof(salted, salt_, server_challenge_, client_challenge_);
      good = hdb::ProofMatches(expected, (*proof)[0]);
    }
  }
  state_.log().Login(user_, good);
  if (!good) {
    // A failed proof ends this login attempt: the client has to send AUTHENTICATE again, which
    // draws a new challenge unless fixed values are in use.
    phase_ = Phase::kNew;
    ErrorReply(0, packet, kAuthenticationFailed, reply);
    return Next::kContinue;
  }

  // The data format version: what the client asks for, at most what is implemented.
  std::int32_t version = 1;
  // The kDataFormatVersion2 option wins over kDataFormatVersion. A missing part, an undecodable
  // list or a non-integer value leaves version 1 and does not fail the login. The clamp turns a
  // request for 0 into 1 and anything above kMaxDataFormatVersion into that maximum.
  if (const hdb::Part* opts = seg.Find(PartKind::kConnectOptions)) {
    Result<std::vector<hdb::Option>> list = hdb::DecodeOptions(opts->data, opts->argument_count);
    if (list.ok()) {
      const hdb::Option* o = hdb::FindOption(*list, hdb::connect_option::kDataFormatVersion2);
      if (o == nullptr) o = hdb::FindOption(*list, hdb::connect_option::kDataFormatVersion);
      if (o != nullptr && o->type == hdb::TypeCode::kInteger) {
        version = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(o->integer, 1, kMaxDataFormatVersion));
      }
    }
  }
  data_format_version_ = version;
  encoding_ = EncodingFor(version);
  // Must be assigned before the builder below is created, since this reply is the first to carry
  // the new id.
  session_id_ = state_.NextSessionId();
  phase_ = Phase::kConnected;

  MessageBuilder b(session_id_, packet);
  b.BeginReply(SegmentKind::kReply, FunctionCode::kConnect);
  // Stays empty for plain SHA-256; the outer list still has its second field then, with no bytes
  // in it.
  std::vector<std::uint8_t> proof_data;
  if (method_ == hdb::ScramMethod::kPbkdf2Sha256) {
    const hdb::Key32 server_proof =
        hdb::ServerProof(salted, salt_, server_challenge_, client_challenge_);
    const hdb::Field one[] = {hdb::Field(server_proof)};
    proof_data = hdb::EncodeFieldList(one);
  }
  const hdb::Field outer[] = {hdb::AsField(hdb::ScramMethodName(method_)), hdb::Field(proof_data)};
  hdb::EncodeFieldList(outer, b.BeginPart(PartKind::kAuthentication, 0, 1));
  namespace co = hdb::connect_option;
  // The negotiated version is reported under both option ids, whichever the client used; the
  // engine version is the simulator's own maximum.
  const hdb::Option options[] = {
      hdb::Option::Int(co::kConnectionId, state_.NextConnectionId()),
      hdb::Option::String(co::kSystemId, "HXE"),
      hdb::Option::Int(co::kDataFormatVersion, version),
      hdb::Option::Int(co::kDataFormatVersion2, version),
      hdb::Option::Int(co::kEngineDataFormatVersion, kMaxDataFormatVersion),
      hdb::Option::String(co::kFullVersionString, "2.00.076.00.1705400033"),
      hdb::Option::String(co::kDatabaseName, "HXE"),
  };
  hdb::EncodeOptions(options, b.BeginPart(PartKind::kConnectOptions, 0, std::size(options)));
  reply = b.Finish();
  return Next::kContinue;
}

Session::Next Session::ExecuteDirect(const hdb::Segment& seg, std::int32_t packet,
                                     std::vector<std::uint8_t>& reply) {
  const hdb::Part* command = seg.Find(PartKind::kCommand);
  if (command == nullptr) {
    ErrorReply(session_id_, packet, kMalformed, reply);
    return Next::kContinue;
  }
  return Run(StatementText(hdb::AsText(command->data)), seg, packet, true, reply);
}

Session::Next Session::Prepare(const hdb::Segment& seg, std::int32_t packet,
                               std::vector<std::uint8_t>& reply) {
  const hdb::Part* command = seg.Find(PartKind::kCommand);
  if (command == nullptr) {
    ErrorReply(session_id_, packet, kMalformed, reply);
    return Next::kContinue;
  }
  std::string sql = StatementText(hdb::AsText(command->data));
  const Answer answer = state_.statements().Prepare(sql);
  // Returns before the eviction and the id counter below, so a text that fails to prepare costs no
  // older statement its place.
  if (answer.kind == Answer::Kind::kError) {
    ErrorReply(session_id_, packet, *answer.error, reply);
    return Next::kContinue;
  }
  while (prepared_.size() >= kMaxStatements) prepared_.erase(prepared_.begin());
  // Ids only grow and are not reused, which is why the first map entry is the oldest and why a
  // dropped or forgotten id stays unknown.
  const std::uint64_t id = next_statement_id_++;
  const ResultData* result = answer.statement->result ? &*answer.statement->result : nullptr;

  MessageBuilder b(session_id_, packet);
  b.BeginReply(SegmentKind::kReply, result ? FunctionCode::kSelect : FunctionCode::kDdl);
  b.BeginPart(PartKind::kStatementId, 0, 1).U64(id);
  // No parameters; clients read the part even so.
  b.BeginPart(PartKind::kParameterMetadata, 0, 0);
  if (result != nullptr) {
    b.BeginPart(PartKind::kResultSetMetadata, 0, static_cast<std::int32_t>(result->columns.size()))
        .Bytes(result->For(encoding_).metadata);
  }
  reply = b.Finish();
  prepared_.emplace(id, std::move(sql));
  return Next::kContinue;
}

Session::Next Session::Execute(const hdb::Segment& seg, std::int32_t packet,
                               std::vector<std::uint8_t>& reply) {
  const std::optional<std::uint64_t> id = IdPart(seg, PartKind::kStatementId);
  if (!id) {
    ErrorReply(session_id_, packet, kMalformed, reply);
    return Next::kContinue;
  }
  auto it = prepared_.find(*id);
  if (it == prepared_.end()) {
    ErrorReply(session_id_, packet, kUnknownStatementId, reply);
    return Next::kContinue;
  }
  // The text is passed by reference into `prepared_`, which holds as long as Run does not change
  // that map.
  return Run(it->second, seg, packet, false, reply);
}

Session::Next Session::DropStatementId(const hdb::Segment& seg, std::int32_t packet,
                                       std::vector<std::uint8_t>& reply) {
  const std::optional<std::uint64_t> id = IdPart(seg, PartKind::kStatementId);
  if (!id) {
    ErrorReply(session_id_, packet, kMalformed, reply);
    return Next::kContinue;
  }
  // Cursors opened by this statement stay usable, because they refer to the statement table's
  // answer and not to the entry erased here.
  if (prepared_.erase(*id) == 0) {
    ErrorReply(session_id_, packet, kUnknownStatementId, reply);
    return Next::kContinue;
  }
  EmptyReply(packet, FunctionCode::kNil, reply);
  return Next::kContinue;
}

Session::Next Session::Run(const std::string& sql, const hdb::Segment& seg, std::int32_t packet,
                           bool with_metadata, std::vector<std::uint8_t>& reply) {
  state_.log().Execute(sql);
  const Answer answer = state_.statements().Execute(sql);
  // The delay comes before the answer is examined, so statements that end in an error or without
  // rows are held back too. A false return means the simulator is stopping, and the connection
  // closes without a reply.
  if (answer.delay_ms > 0 && !wait_(std::chrono::milliseconds(answer.delay_ms))) {
    return Next::kClose;
  }
  if (answer.kind == Answer::Kind::kError) {
    ErrorReply(session_id_, packet, *answer.error, reply);
    return Next::kContinue;
  }
  if (answer.kind == Answer::Kind::kNoResult) {
    EmptyReply(packet, FunctionCode::kDdl, reply);
    return Next::kContinue;
  }
  const Statement& st = *answer.statement;
  const ResultData& result = *st.result;
  Cursor c;
  // A plain pointer, so the statement must outlive the cursor; FetchNext reads `fetch_error`
  // through it.
  c.statement = &st;
  c.rows = result.ForExecution(encoding_, answer.execution);
  c.deliver = result.row_count;
  // With 10 rows and fetch_error_after 4, the cursor delivers 4 rows and then fails. A value of 10
  // or more is never reached and a negative one means no failure, so all 10 rows are delivered
  // normally.
  if (st.fetch_error_after >= 0 &&
      static_cast<std::uint64_t>(st.fetch_error_after) < result.row_count) {
    c.deliver = static_cast<std::size_t>(st.fetch_error_after);
    c.fail_after = true;
  }
  std::size_t first_rows = kFirstBatchRows;
  // A fetch size of zero or below counts as 1, as a negative number cast to size_t would become
  // huge. AppendBatch applies the upper limit.
  if (const hdb::Part* fs = seg.Find(PartKind::kFetchSize); fs != nullptr && fs->data.size() >= 4) {
    hdb::ByteReader r(fs->data);
    first_rows = static_cast<std::size_t>(std::max<std::int32_t>(1, r.I32()));
  }
  while (cursors_.size() >= kMaxCursors) cursors_.erase(cursors_.begin());
  const std::uint64_t id = next_cursor_id_++;

  MessageBuilder b(session_id_, packet);
  b.BeginReply(SegmentKind::kReply, FunctionCode::kSelect);
  if (with_metadata) {
    b.BeginPart(PartKind::kResultSetMetadata, 0, static_cast<std::int32_t>(result.columns.size()))
        .Bytes(c.rows->metadata);
  }
  b.BeginPart(PartKind::kResultSetId, 0, 1).U64(id);
  const std::size_t used = kReplyOverhead + (with_metadata ? c.rows->metadata.size() : 0);
  // The check keeps the unsigned subtraction from wrapping when the metadata alone fills the
  // reply; with a budget of 0, AppendBatch still sends one row if there is one.
  AppendBatch(b, c, first_rows, kMaxReplyBytes > used ? kMaxReplyBytes - used : 0);
  reply = b.Finish();
  // The map gets a copy, so this has to follow AppendBatch, which moves `next` past the rows just
  // sent. The cursor is stored even when the first batch was the last.
  cursors_.emplace(id, c);
  return Next::kContinue;
}

Session::Next Session::FetchNext(const hdb::Segment& seg, std::int32_t packet,
                                 std::vector<std::uint8_t>& reply) {
  state_.log().Fetch();
  const std::optional<std::uint64_t> id = IdPart(seg, PartKind::kResultSetId);
  const hdb::Part* size_part = seg.Find(PartKind::kFetchSize);
  if (!id) {
    ErrorReply(session_id_, packet, kMalformed, reply);
    return Next::kContinue;
  }
  auto it = cursors_.find(*id);
  if (it == cursors_.end()) {
    ErrorReply(session_id_, packet, kUnknownResultSet, reply);
    return Next::kContinue;
  }
  // A reference, so that the position AppendBatch sets is kept for the next fetch.
  Cursor& c = it->second;
  if (c.fail_after && c.next >= c.deliver) {
    // The reply is built before the erase because `c` lives in the erased entry. A further fetch
    // with this id gets the unknown result set error.
    ErrorReply(session_id_, packet, c.statement->fetch_error, reply);
    cursors_.erase(it);
    return Next::kContinue;
  }
  std::size_t rows = kMaxBatchRows;
  if (size_part != nullptr && size_part->data.size() >= 4) {
    hdb::ByteReader r(size_part->data);
    rows = static_cast<std::size_t>(std::max<std::int32_t>(1, r.I32()));
  }
  MessageBuilder b(session_id_, packet);
  b.BeginReply(SegmentKind::kReply, FunctionCode::kFetch);
  AppendBatch(b, c, rows, kMaxReplyBytes - kReplyOverhead);
  reply = b.Finish();
  return Next::kContinue;
}

Session::Next Session::CloseResultSet(const hdb::Segment& seg, std::int32_t packet,
                                      std::vector<std::uint8_t>& reply) {
  state_.log().Close();
  if (const hdb::Part* p = seg.Find(PartKind::kResultSetId)) {
    // The part may list several ids of 8 bytes each: 20 bytes close the ids at offsets 0 and 8,
    // and the last 4 bytes are ignored. Unknown ids and a missing part still get a success reply.
    for (std::size_t off = 0; off + 8 <= p->data.size(); off += 8) {
      cursors_.erase(ReadU64(p->data.subspan(off, 8)));
    }
  }
  EmptyReply(packet, FunctionCode::kNil, reply);
  return Next::kContinue;
}

void Session::AppendBatch(MessageBuilder& b, Cursor& c, std::size_t max_rows,
                          std::size_t budget) const {
  const std::size_t first = c.next;
  // Index one past the last row allowed by count. When every deliverable row has been sent it
  // equals `first`, and the batch comes out empty.
  const std::size_t limit = std::min({c.deliver, first + std::min(max_rows, kMaxBatchRows)});
  const std::size_t start = c.rows->RowStart(first);
  // The rows that fit the byte budget; at least one, however large.
  auto begin = c.rows->row_end.begin();
  // `row_end` holds ascending end offsets, so the search finds the first row ending beyond the
  // budget. With ends 100, 250, 400, 600, first 1, start 100 and budget 300, the bound is 400 and
  // end becomes 3: rows 1 and 2 go out, an exact fit included.
  std::size_t end = static_cast<std::size_t>(
      std::upper_bound(begin + static_cast<std::ptrdiff_t>(first),
                       begin + static_cast<std::ptrdiff_t>(limit), start + budget) -
      begin);
  // Without this, a row wider than the budget would yield empty batches for ever, as the cursor
  // would not move.
  if (end == first && first < limit) end = first + 1;
  c.next = end;
  const std::size_t count = end - first;
  std::uint8_t attributes = 0;
  // Tested after `next` has moved, so the batch that sends the final row is already marked last. A
  // cursor that is due to fail gets no mark, which leads the client to fetch again and meet the
  // error.
  if (c.next >= c.deliver && !c.fail_after) {
    attributes = attr::kLastPacket | (count == 0 ? attr::kRowNotFound : 0);
  }
  hdb::ByteWriter& w =
      b.BeginPart(PartKind::kResultSet, attributes, static_cast<std::int32_t>(count));
  const std::size_t stop = c.rows->RowStart(end);
  w.Bytes(std::span<const std::uint8_t>(c.rows->data).subspan(start, stop - start));
}

// Takes the session id as a parameter because errors before a completed login are sent with id 0.
void Session::ErrorReply(std::int64_t session_id, std::int32_t packet, const SqlError& e,
                         std::vector<std::uint8_t>& reply) const {
  MessageBuilder b(session_id, packet);
  b.BeginReply(SegmentKind::kError, FunctionCode::kNil);
  hdb::ByteWriter& w = b.BeginPart(PartKind::kError, 0, 1);
  w.I32(e.code);
  w.I32(0);  // position
  std::string text;
  // The text is converted first since the length written below counts the converted bytes. If the
  // conversion fails, the message goes out unconverted.
  if (!Utf8ToCesu8(e.message, text)) text = e.message;
  w.I32(static_cast<std::int32_t>(text.size()));
  w.I8(hdb::error_level::kError);
  std::string state = e.sql_state;
  // The state is written without a length, so it must be exactly 5 bytes: shorter ones are padded
  // with spaces, longer ones cut.
  state.resize(5, ' ');
  w.Bytes(state);
  w.Bytes(text);
  // One byte more than the error holds, as real servers send it and one client needs.
  w.U8(0);
  reply = b.Finish();
}

// Sends a reply without parts, under the current session id; that is still 0 when DISCONNECT comes
// before a login.
void Session::EmptyReply(std::int32_t packet, FunctionCode code,
                         std::vector<std::uint8_t>& reply) const {
  MessageBuilder b(session_id_, packet);
  b.BeginReply(SegmentKind::kReply, code);
  reply = b.Finish();
}

}  // namespace moltrix::hdbsim
