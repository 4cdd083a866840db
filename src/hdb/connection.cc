/*
 * Runs a database session as alternating requests and replies. Login performs the handshake and
 * the two login exchanges, after which the session id it stored goes into each request header. The
 * public calls share one path: Request starts a message, the caller adds parts, RoundTrip sends
 * it, reads the reply and turns server errors into a Status, and the caller picks its parts out of
 * the reply. Parts are views into the reply buffer, so the buffer is handed on together with the
 * rows. Failures that leave the stream or session unusable go through Broken, whose flag RoundTrip
 * checks before sending.
 */
#include "hdb/connection.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "hdb/auth_fields.h"
#include "hdb/cesu8.h"
#include "hdb/error_part.h"
#include "hdb/options.h"
#include "hdb/scram.h"
#include "hdb/scram_cache.h"
#include "hdb/values.h"

namespace moltrix::hdb {
namespace {

// What a reply's first read of its varpart takes at most; later reads take as much as
// has arrived so far.
constexpr std::size_t kFirstVarpartRead = 64 << 10;

constexpr std::array<std::uint8_t, kInitRequestSize> kInitRequest = {
    0xff, 0xff, 0xff, 0xff, 4, 20, 0, 4, 1, 0, 0, 1, 1, 1};

std::string ClientId() {
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  host[sizeof host - 1] = 0;
  return std::to_string(::getpid()) + "@" + host;
}

// Wipes key material when it goes out of scope.
struct Wipe {
  // A view, not a copy: declare the Wipe after the key it covers, so that it is destroyed first
  // and the memory still exists when it is cleared.
  std::span<std::uint8_t> bytes;
  ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

Connection::Connection(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), created_(std::chrono::steady_clock::now()) {}

Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Open(std::unique_ptr<Transport> transport,
                                                     std::string_view user,
                                                     std::string_view password) {
  std::unique_ptr<Connection> c(new Connection(std::move(transport)));
  if (Status s = c->Login(user, password); !s.ok()) return s;
  return c;
}

// Nothing sets broken_ back to false. The status comes back unchanged so that callers can mark and
// return in one statement.
Status Connection::Broken(Status s) {
  broken_ = true;
  return s;
}

Status Connection::Malformed(const std::string& what) {
  return Broken(Status::Error("invalid reply from " + address() + ": " + what));
}

MessageBuilder Connection::Request(MessageType type, bool commit) {
  // Until Login stores the id from the CONNECT reply, session_id_ is 0, and both login requests
  // carry that. The packet number is taken when the message is started, beginning at 0, so
  // messages should be sent in the order they are built.
  MessageBuilder b(session_id_, packet_count_++);
  b.BeginRequest(type, commit, 0);
  return b;
}

Status Connection::ReadVarpart(std::size_t length, std::vector<std::uint8_t>& buffer) {
  // The header's length is only a claim: the buffer grows with the bytes that have
  // arrived, at most doubling per read, so a reply that announces a large message and
  // then stalls or ends costs no more than what it has actually sent.
  std::size_t have = 0;
  // A varpart of 200 KiB is read in pieces of 64, 64 and 72 KiB. With length 0 the loop does not
  // run and the buffer stays just the header.
  while (have < length) {
    const std::size_t piece = std::min(length - have, std::max(kFirstVarpartRead, have));
    buffer.resize(kMessageHeaderSize + have + piece);
    if (Status s = transport_->ReadFull(std::span(buffer).subspan(kMessageHeaderSize + have));
        !s.ok()) {
      return s;
    }
    have += piece;
  }
  return Status::Ok();
}

Result<Connection::Reply> Connection::RoundTrip(MessageBuilder& request) {
  if (broken_) return Status::Error("connection to " + address() + " is no longer usable");
  std::vector<std::uint8_t> bytes = request.Finish();
  if (Status s = transport_->Write(bytes); !s.ok()) return Broken(s);
  Reply reply;
  reply.buffer.resize(kMessageHeaderSize);
  if (Status s = transport_->ReadFull(reply.buffer); !s.ok()) return Broken(s);
  // The header is parsed on its own first because its varpart length says how much more to read;
  // ParseMessage then works on the complete buffer.
  Result<MessageHeader> header = ParseMessageHeader(reply.buffer);
  if (!header.ok()) return Malformed(header.status().message());
  if (Status s = ReadVarpart(header->varpart_length, reply.buffer); !s.ok()) return Broken(s);
  Result<Message> message = ParseMessage(reply.buffer);
  if (!message.ok()) return Malformed(message.status().message());
  reply.message = std::move(*message);
  const Segment& seg = reply.segment();
  if (seg.kind != SegmentKind::kReply && seg.kind != SegmentKind::kError) {
    return Malformed("segment kind " + std::to_string(static_cast<int>(seg.kind)));
  }
  // Looked for in normal replies too, and it may hold nothing but warnings, so its presence does
  // not settle the outcome. The first entry that is not a warning becomes the result; a level
  // below fatal leaves the connection usable.
  if (const Part* p = seg.Find(PartKind::kError)) {
    Result<std::vector<ServerError>> errors = DecodeErrors(p->data, p->argument_count);
    if (!errors.ok()) return Malformed(errors.status().message());
    for (const ServerError& e : *errors) {
      if (e.is_warning()) continue;
      Status s = Status::Error(DescribeServerError(e));
      return e.level >= error_level::kFatal ? Broken(s) : s;
    }
  }
  // Reached when the error part is missing or lists warnings alone: an error segment must still
  // not pass as success.
  if (seg.kind == SegmentKind::kError) {
    return Status::Error("database at " + address() + " reported an error without details");
  }
  return reply;
}

Status Connection::Login(std::string_view user, std::string_view password) {
  // The handshake bytes are not built as a message, so they bypass RoundTrip. The reply must be
  // read in full, though its content is not used, or the next header would be read from the wrong
  // place.
  if (Status s = transport_->Write(kInitRequest); !s.ok()) return Broken(s);
  std::array<std::uint8_t, kInitReplySize> init{};
  if (Status s = transport_->ReadFull(init); !s.ok()) return Broken(s);

  // AUTHENTICATE: the user and one client challenge per offered method.
  std::array<std::uint8_t, kClientChallengeSize> cc_pbkdf2{}, cc_sha{};
  if (Status s = RandomBytes(cc_pbkdf2); !s.ok()) return s;
  if (Status s = RandomBytes(cc_sha); !s.ok()) return s;
  const std::string user_cesu = Utf8ToCesu8(user);
  MessageBuilder auth = Request(MessageType::kAuthenticate, false);
  {
    Field fields[] = {AsField(user_cesu), AsField(ScramMethodName(ScramMethod::kPbkdf2Sha256)),
                      cc_pbkdf2, AsField(ScramMethodName(ScramMethod::kSha256)), cc_sha};
    EncodeFieldList(fields, auth.BeginPart(PartKind::kAuthentication, 0, 1));
  }
  Result<Reply> reply = RoundTrip(auth);
  if (!reply.ok()) return reply.status();

  const Part* p = reply->segment().Find(PartKind::kAuthentication);
  if (p == nullptr) return Malformed("AUTHENTICATE reply without authentication data");
  Result<std::vector<Field>> outer = DecodeFieldList(p->data);
  if (!outer.ok()) return Malformed(outer.status().message());
  if (outer->size() != 2)
    return Malformed("AUTHENTICATE reply with " + std::to_string(outer->size()) + " fields");
  std::optional<ScramMethod> method = ParseScramMethod(AsText((*outer)[0]));
  if (!method) return Malformed("the server chose a login method that was not offered");
  Result<std::vector<Field>> server_data = DecodeFieldList((*outer)[1]);
  if (!server_data.ok()) return Malformed(server_data.status().message());
  // PBKDF2 data is salt, server challenge and a 4-byte round count; the other method has no round
  // count. The list size is tested first, so the indexing after it stays in range.
  const std::size_t want = *method == ScramMethod::kPbkdf2Sha256 ? 3 : 2;
  if (server_data->size() != want || (*server_data)[0].size() != kSaltSize ||
      (*server_data)[1].size() != kServerChallengeSize ||
      (want == 3 && (*server_data)[2].size() != 4)) {
    return Malformed("unexpected login challenge layout");
  }
  // These views point into the AUTHENTICATE reply, which is lost when the CONNECT reply is
  // assigned to the same variable. Both proofs are therefore computed before that request is sent.
  const Field salt = (*server_data)[0];
  const Field server_challenge = (*server_data)[1];
  // For example, the bytes 00 00 3A 98 mean 15000 rounds.
  const std::uint32_t rounds = want == 3 ? ByteReader((*server_data)[2]).U32BigEndian() : 0;
  const Field client_challenge =
      *method == ScramMethod::kPbkdf2Sha256 ? Field(cc_pbkdf2) : Field(cc_sha);

  Result<Key32> salted = SaltedPasswordCache::Shared().Get(*method, password, salt, rounds);
  if (!salted.ok()) return Broken(salted.status());
  Wipe wipe_salted{*salted};
  Key32 proof = ClientProof(*salted, salt, server_challenge, client_challenge);
  Key32 expected_server_proof{};
  Wipe wipe_expected{expected_server_proof};
  if (*method == ScramMethod::kPbkdf2Sha256) {
    expected_server_proof = ServerProof(*salted, salt, server_challenge, client_challenge);
  }

  // CONNECT: the proof, the client id and the connect options.
  MessageBuilder connect = Request(MessageType::kConnect, false);
  {
    Field nested[] = {proof};
    std::vector<std::uint8_t> proof_data = EncodeFieldList(nested);
    Field fields[] = {AsField(user_cesu), AsField(ScramMethodName(*method)), proof_data};
    EncodeFieldList(fields, connect.BeginPart(PartKind::kAuthentication, 0, 1));
    OPENSSL_cleanse(proof_data.data(), proof_data.size());
  }
  connect.BeginPart(PartKind::kClientId, 0, 1).Bytes(ClientId());
  {
    const Option options[] = {
        Option::Bool(connect_option::kCompleteArrayExecution, true),
        Option::Bool(connect_option::kSelectForUpdateSupported, false),
        Option::Int(connect_option::kClientDistributionMode, 0),
        Option::Bool(connect_option::kDistributionProtocolVersion, false),
        Option::Bool(connect_option::kSplitBatchCommands, true),
        Option::Int(connect_option::kDataFormatVersion2, kRequestedDataFormatVersion),
    };
    EncodeOptions(options, connect.BeginPart(PartKind::kConnectOptions, 0, std::size(options)));
  }
  OPENSSL_cleanse(proof.data(), proof.size());
  reply = RoundTrip(connect);
  if (!reply.ok()) return reply.status();

  // Zero is what requests carry before a session exists, so it is not accepted as an id. The new
  // id must be stored here, before any other request is built.
  if (reply->message.header.session_id == 0) return Malformed("CONNECT reply without a session id");
  session_id_ = reply->message.header.session_id;
  if (*method == ScramMethod::kPbkdf2Sha256) {
    p = reply->segment().Find(PartKind::kAuthentication);
    if (p == nullptr) return Malformed("CONNECT reply without authentication data");
    outer = DecodeFieldList(p->data);
    if (!outer.ok() || outer->size() != 2)
      return Malformed("CONNECT reply with bad authentication data");
    Result<std::vector<Field>> proof_fields = DecodeFieldList((*outer)[1]);
    // A list of the wrong shape is treated like a wrong proof. The order matters: element 0 is
    // read after the size test.
    if (!proof_fields.ok() || proof_fields->size() != 1 ||
        !ProofMatches(expected_server_proof, (*proof_fields)[0])) {
      return Broken(
          Status::Error("login to " + address() + " failed: the server's proof does not match"));
    }
  }
  // Assumed if the server does not name a version. One it does name must lie in 1..8, checked
  // before the cast to int, and replaces this value.
  data_format_version_ = kRequestedDataFormatVersion;
  if (const Part* opts = reply->segment().Find(PartKind::kConnectOptions)) {
    Result<std::vector<Option>> decoded = DecodeOptions(opts->data, opts->argument_count);
    if (!decoded.ok()) return Malformed(decoded.status().message());
    if (const Option* v = FindOption(*decoded, connect_option::kDataFormatVersion2)) {
      if (v->integer < 1 || v->integer > kRequestedDataFormatVersion) {
        return Malformed("data format version " + std::to_string(v->integer));
      }
      data_format_version_ = static_cast<int>(v->integer);
    }
  }
  return Status::Ok();
}

bool PlausibleRowCount(std::int32_t rows, std::size_t bytes, std::size_t columns) {
  if (rows == 0) return true;
  if (rows < 0 || columns == 0) return false;
  // Dividing avoids the overflow that rows * columns could cause. With 100 bytes and 3 columns, 33
  // rows pass and 34 do not.
  return static_cast<std::size_t>(rows) <= bytes / columns;
}

Result<QueryResult> Connection::ExecuteDirect(std::string_view sql) {
  MessageBuilder req = Request(MessageType::kExecuteDirect, true);
  ByteWriter& w = req.BeginPart(PartKind::kCommand, 0, 1);
  std::string cesu = Utf8ToCesu8(sql);
  w.Bytes(cesu);
  Result<Reply> reply = RoundTrip(req);
  if (!reply.ok()) return reply.status();
  const Segment& seg = reply->segment();
  QueryResult result;
  const Part* id = seg.Find(PartKind::kResultSetId);
  if (id == nullptr) return result;  // no result set (DDL, DML)
  if (id->data.size() != 8)
    return Malformed("result set id of " + std::to_string(id->data.size()) + " bytes");
  result.result_set_id = ByteReader(id->data).U64();
  result.has_result_set = true;
  const Part* md = seg.Find(PartKind::kResultSetMetadata);
  if (md == nullptr) return Malformed("result set without metadata");
  Result<std::vector<ColumnMetadata>> columns =
      DecodeResultSetMetadata(md->data, md->argument_count);
  if (!columns.ok()) return Malformed(columns.status().message());
  result.columns = std::move(*columns);
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    // Row values are decoded one after another, so a column that cannot be decoded would make the
    // values behind it unreachable. The whole query is refused instead.
    if (!IsDecodableType(result.columns[i].type)) {
      Status s =
          Status::Error("column " + std::to_string(i) + " (" + result.columns[i].display_name +
                        ") has the unsupported " + TypeName(result.columns[i].type));
      const Part* rs = seg.Find(PartKind::kResultSet);
      // The result set is closed here unless the reply says the server has done so. The outcome of
      // closing is ignored, since the column error is the one to report.
      if (rs == nullptr || !rs->has(part_attribute::kResultSetClosed)) {
        CloseResultSet(result.result_set_id).IgnoreError();
      }
      return s;
    }
  }
  const Part* rs = seg.Find(PartKind::kResultSet);
  if (rs != nullptr) {
    if (!PlausibleRowCount(rs->argument_count, rs->data.size(), result.columns.size()))
      return Malformed("implausible row count");
    // rows stays valid when the buffer is moved below, because moving a vector hands over its
    // storage without relocating the bytes.
    result.first.rows = rs->data;
    result.first.row_count = rs->argument_count;
    result.first.attributes = rs->attributes;
  }
  // No RESULTSET part: zero rows so far, more to fetch.
  result.first.buffer = std::move(reply->buffer);
  return result;
}

Status Connection::FetchNext(std::uint64_t result_set_id, std::int32_t fetch_size,
                             ResultBatch& out) {
  MessageBuilder req = Request(MessageType::kFetchNext, false);
  req.BeginPart(PartKind::kResultSetId, 0, 1).U64(result_set_id);
  req.BeginPart(PartKind::kFetchSize, 0, 1).I32(fetch_size);
  Result<Reply> reply = RoundTrip(req);
  if (!reply.ok()) return reply.status();
  const Part* rs = reply->segment().Find(PartKind::kResultSet);
  if (rs == nullptr) return Malformed("FETCHNEXT reply without rows");
  // Just the upper bound is tested here; Rows::Impl::Next, which knows the columns, passes the
  // count to PlausibleRowCount.
  if (rs->argument_count > fetch_size) return Malformed("more rows than asked for");
  out.rows = rs->data;
  out.row_count = rs->argument_count;
  out.attributes = rs->attributes;
  out.buffer = std::move(reply->buffer);
  return Status::Ok();
}

Status Connection::CloseResultSet(std::uint64_t result_set_id) {
  MessageBuilder req = Request(MessageType::kCloseResultSet, false);
  req.BeginPart(PartKind::kResultSetId, 0, 1).U64(result_set_id);
  Result<Reply> reply = RoundTrip(req);
  return reply.ok() ? Status::Ok() : reply.status();
}

void Connection::Disconnect() {
  if (broken_) return;
  MessageBuilder req = Request(MessageType::kDisconnect, false);
  RoundTrip(req).status().IgnoreError();
  // Set whatever the reply was, so a second Disconnect returns at once and RoundTrip refuses
  // further requests.
  broken_ = true;  // the session is over
}

}  // namespace moltrix::hdb
