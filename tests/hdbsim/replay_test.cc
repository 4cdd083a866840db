// Conversations recorded from three real clients (node hdb, go-hdb, SAP's hana-client),
// replayed request by request against a session. The login is made reproducible with
// the salt and server challenge the recording used, so each client's recorded proof
// must verify and the replies must carry the very login bytes those clients accepted.
// The PREPARE, EXECUTE and DROPSTATEMENTID requests node hdb (2.30.1) and go-hdb
// (0.100.10) sent for a prepared "select big" (vectors/prepared/, recorded on the wire
// between each client and the simulator) are replayed on a session logged in beforehand.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hdb/options.h"
#include "session.h"
#include "sim_client.h"

namespace moltrix::hdbsim {
namespace {

using hdb::PartKind;
using Bytes = std::vector<std::uint8_t>;

// Takes the first whitespace-delimited token, so the digits must stand unbroken: "ff04" gives
// {0xff, 0x04}. A file that cannot be read gives an empty vector, and an odd last digit is
// dropped. A pair that does not begin with a number makes stoi throw.
Bytes ReadHex(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string hex;
  in >> hex;
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Directory iteration has no defined order, so the paths are sorted. The conversation test depends
// on this, because it tells requests from replies by their position in the list.
std::vector<std::filesystem::path> Files(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(HDBSIM_VECTORS) + "/" + folder)) {
    files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Looks in the first segment only, and the message must have one, since front() on an empty list
// is undefined. The result is null when the part is absent, and otherwise points into the message.
const hdb::Part* Find(const hdb::Message& m, PartKind k) { return m.segments.front().Find(k); }
// Copies the bytes so that two parts can be compared with EXPECT_EQ. A missing part becomes empty
// bytes, so it differs from a part on the other side that has content.
Bytes Data(const hdb::Part* p) { return p ? Bytes(p->data.begin(), p->data.end()) : Bytes{}; }

// Shared by both replay tests. The refused recordings swap the password by searching for its text,
// so "Manager1" must occur just once here.
constexpr const char* kFixture = R"({
  "users": [{"name": "SYSTEM", "password": "Manager1"}],
  "statements": [
    {"sql": "select big", "columns": [{"name": "N", "type": "INTEGER"},
                                      {"name": "S", "type": "VARCHAR", "length": 20}],
     "rows": [[1, "row1"], [2, "row2"], [3, "row3"], [4, "row4"], [5, "row5"], [6, "row6"], [7, "row7"]]}
  ]})";

struct Recording {
  std::string folder;
  std::int32_t data_format_version;  // what the simulator grants this client
  bool refused;
};

class Replay : public ::testing::TestWithParam<Recording> {};

// Sends one recorded conversation through a single session, so that login state and open results
// carry over from one request to the next. Files 0 and 1 are the initial exchange. From file 2 on,
// an even index is a request and the following odd index the reply that client received.
TEST_P(Replay, RealClientConversation) {
  const Recording& rec = GetParam();
  // The refused recordings sent the same proof as the others: a fixture with another
  // password makes the simulator refuse it.
  std::string text = kFixture;
  // Both passwords are eight characters long, and the result is still valid JSON.
  if (rec.refused) text.replace(text.find("Manager1"), 8, "Another1");
  Result<Fixture> fixture = ParseFixture(text);
  ASSERT_TRUE(fixture.ok()) << fixture.status().message();
  EventLog log;
  SimState state(*fixture, log);
  std::array<std::uint8_t, 16> salt;
  std::array<std::uint8_t, 48> challenge;
  // Produces 0x10 to 0x1f for the 16 salt bytes; the next loop produces 0x40 to 0x6f for the 48
  // challenge bytes. Other values would change the authentication parts that are compared byte for
  // byte below.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0x10 + i);
  for (std::size_t i = 0; i < challenge.size(); ++i)
    challenge[i] = static_cast<std::uint8_t>(0x40 + i);
  state.UseFixedLoginValues(salt, challenge);
  // The wait callback returns at once and reports that the simulator is still running, so no
  // request here really sleeps.
  Session session(state, [](std::chrono::milliseconds) { return true; });

  const std::vector<std::filesystem::path> files = Files(rec.folder);
  // Six files are the initial pair and two more request and reply pairs. The even count matters as
  // well: one missing file would shift the later requests onto the reply positions.
  ASSERT_GE(files.size(), 6u);
  ASSERT_EQ(files.size() % 2, 0u);
  // The initial exchange does not go through Handle, so it is checked here against the validator
  // and the constant reply.
  ASSERT_TRUE(ValidInitRequest(ReadHex(files[0])));
  EXPECT_EQ(ReadHex(files[1]), Bytes(kInitReply.begin(), kInitReply.end()));

  // Both are set by the EXECUTEDIRECT branch and used by later turns of the loop: the id to patch
  // requests, the rows to check fetches against.
  std::uint64_t result_set_id = 0;
  Bytes all_rows;
  for (std::size_t i = 2; i + 1 < files.size(); i += 2) {
    const std::string name = files[i].filename().string();
    SCOPED_TRACE(rec.folder + "/" + name);
    Bytes request = ReadHex(files[i]);
    const Bytes recorded_bytes = ReadHex(files[i + 1]);
    Result<hdb::Message> req = hdb::ParseMessage(request);
    ASSERT_TRUE(req.ok()) << req.status().message();
    // Cursor ids are the simulator's own: point the request at the one it handed out.
    if (const hdb::Part* id = Find(*req, PartKind::kResultSetId)) {
      // The parsed part is a view into `request`, so the pointer difference is the offset of the
      // id within the message. This holds only while `request` is not resized.
      const std::size_t at = static_cast<std::size_t>(id->data.data() - request.data());
      // Writes the id with its lowest byte first: 0x0102 becomes 02 01 followed by six zero bytes.
      for (int b = 0; b < 8; ++b)
        request[at + b] = static_cast<std::uint8_t>(result_set_id >> (8 * b));
    }
    Bytes reply_bytes;
    const Session::Next next = session.Handle(request, reply_bytes);
    Result<hdb::Message> reply = hdb::ParseMessage(reply_bytes);
    Result<hdb::Message> recorded = hdb::ParseMessage(recorded_bytes);
    ASSERT_TRUE(reply.ok()) << reply.status().message();
    ASSERT_TRUE(recorded.ok());
    const hdb::Segment& mine = reply->segments.front();
    const hdb::Segment& theirs = recorded->segments.front();
    EXPECT_EQ(mine.kind, theirs.kind);
    EXPECT_EQ(mine.function_code, theirs.function_code);
    // The reply repeats the packet count of the request it answers, which is why it is compared
    // with the request and not with the recording.
    EXPECT_EQ(reply->header.packet_count, req->header.packet_count);

    const hdb::MessageType type = req->segments.front().message_type;
    if (type == hdb::MessageType::kAuthenticate) {
      EXPECT_EQ(Data(Find(*reply, PartKind::kAuthentication)),
                Data(Find(*recorded, PartKind::kAuthentication)));
      // No session id is given out at this step. It stays 0 until CONNECT succeeds, as the
      // branches below check.
      EXPECT_EQ(reply->header.session_id, 0);
    } else if (type == hdb::MessageType::kConnect && rec.refused) {
      EXPECT_EQ(reply->header.session_id, 0);
      EXPECT_EQ(Data(Find(*reply, PartKind::kError)), Data(Find(*recorded, PartKind::kError)));
    } else if (type == hdb::MessageType::kConnect) {
      EXPECT_GT(reply->header.session_id, 0);
      // The server proof each client checked (node hdb compares every byte).
      EXPECT_EQ(Data(Find(*reply, PartKind::kAuthentication)),
                Data(Find(*recorded, PartKind::kAuthentication)));
      const hdb::Part* opts = Find(*reply, PartKind::kConnectOptions);
      ASSERT_NE(opts, nullptr);
      Result<std::vector<hdb::Option>> list = hdb::DecodeOptions(opts->data, opts->argument_count);
      ASSERT_TRUE(list.ok());
      // The granted version is reported under both option ids and must be the same in each, for
      // example 6 and 6 for go-hdb.
      for (std::uint8_t id :
           {hdb::connect_option::kDataFormatVersion, hdb::connect_option::kDataFormatVersion2}) {
        const hdb::Option* o = hdb::FindOption(*list, id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->type, hdb::TypeCode::kInteger);
        EXPECT_EQ(o->integer, rec.data_format_version);
      }
      // These two options must be left out of the reply altogether, not sent with a zero value.
      EXPECT_EQ(hdb::FindOption(*list, hdb::connect_option::kCompressionLevelAndFlags), nullptr);
      EXPECT_EQ(hdb::FindOption(*list, hdb::connect_option::kFlagSet1), nullptr);
    } else if (type == hdb::MessageType::kExecuteDirect) {
      const hdb::Part* rs = Find(*reply, PartKind::kResultSet);
      ASSERT_NE(rs, nullptr);
      const Bytes command = Data(Find(*req, PartKind::kCommand));
      // Metadata is compared for this statement alone. Other statements a client sent by itself
      // are held to their rows only.
      if (std::string(command.begin(), command.end()) == "select big") {
        EXPECT_EQ(Data(Find(*reply, PartKind::kResultSetMetadata)),
                  Data(Find(*recorded, PartKind::kResultSetMetadata)));
      }
      hdb::ByteReader r(Find(*reply, PartKind::kResultSetId)->data);
      // The id differs from the recorded one, so it is kept for the fetch and close requests that
      // follow.
      result_set_id = r.U64();
      all_rows = Data(rs);
      // The recording's rows, possibly over several batches, are the same bytes.
      const Bytes first = Data(Find(*recorded, PartKind::kResultSet));
      // The simulator may put more rows into its first batch than the recording did. The recorded
      // batch must then be a prefix of it, and the size check keeps std::equal from reading past
      // the end.
      ASSERT_GE(all_rows.size(), first.size());
      EXPECT_TRUE(std::equal(first.begin(), first.end(), all_rows.begin()));
    } else if (type == hdb::MessageType::kFetchNext) {
      const hdb::Part* rs = Find(*reply, PartKind::kResultSet);
      ASSERT_NE(rs, nullptr);
      // Bit 0x01 marks the last packet of a result.
      EXPECT_EQ(rs->attributes & 0x01, 0x01);
      // A later recorded batch is searched for in the rows kept from the execute, not in this
      // reply, because the two sides split the rows differently. If the recording sent rows 1 to 5
      // and then 6 and 7, the bytes of 6 and 7 must appear in `all_rows`.
      const Bytes later = Data(Find(*recorded, PartKind::kResultSet));
      EXPECT_TRUE(std::search(all_rows.begin(), all_rows.end(), later.begin(), later.end()) !=
                  all_rows.end());
    } else {
      // The remaining requests, DISCONNECT among them, are answered with an empty segment.
      EXPECT_TRUE(mine.parts.empty());
    }
    // Comparing two conditions checks both directions: DISCONNECT must close the connection, and
    // no other request in the recording may.
    EXPECT_EQ(next == Session::Next::kClose, type == hdb::MessageType::kDisconnect);
  }
  EXPECT_EQ(session.connected(), !rec.refused);
}

// Points the 8-byte id in the request's part of that kind at `id`.
void SetId(Bytes& request, PartKind kind, std::uint64_t id) {
  // A failed assertion here returns from this helper only; the caller carries on with the request
  // unpatched.
  Result<hdb::Message> m = hdb::ParseMessage(request);
  ASSERT_TRUE(m.ok());
  const hdb::Part* p = Find(*m, kind);
  ASSERT_TRUE(p != nullptr && p->data.size() == 8);
  // As in the conversation test, the parsed part lies inside `request`, so this gives the position
  // to overwrite.
  const std::size_t at = static_cast<std::size_t>(p->data.data() - request.data());
  for (int b = 0; b < 8; ++b) request[at + b] = static_cast<std::uint8_t>(id >> (8 * b));
}

class PreparedReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(PreparedReplay, RealClientPreparedStatement) {
  Result<Fixture> fixture = ParseFixture(kFixture);
  ASSERT_TRUE(fixture.ok());
  EventLog log;
  SimState state(*fixture, log);
  Session session(state, [](std::chrono::milliseconds) { return true; });
  // The client and the raw recorded requests below share one session. The login made through the
  // client is what lets those requests be accepted.
  testing::SimClient client([&session](const Bytes& request) {
    Bytes reply;
    session.Handle(request, reply);
    return reply;
  });
  ASSERT_TRUE(client.Login("SYSTEM", "Manager1"));
  // Serves as the reference: the metadata of PREPARE and the rows of EXECUTE are compared with
  // this reply.
  const std::optional<testing::Reply> direct = client.ExecuteDirect("select big");
  ASSERT_TRUE(direct && !direct->is_error());

  // A file name is the folder, the client and the request, as in "prepared/node-hdb-PREPARE.hex".
  const std::string dir = std::string(HDBSIM_VECTORS) + "/prepared/" + GetParam() + "-";
  // The reply keeps its bytes: the parsed message points into them.
  auto handle = [&session](const Bytes& request) {
    testing::Reply reply;
    EXPECT_EQ(session.Handle(request, reply.bytes), Session::Next::kContinue);
    Result<hdb::Message> parsed = hdb::ParseMessage(reply.bytes);
    EXPECT_TRUE(parsed.ok() && !parsed->segments.empty());
    if (parsed.ok()) reply.message = std::move(*parsed);
    return reply;
  };
  auto kind = [](const testing::Reply& r) {
    // A reply that failed to parse has no segments, so a default kind is returned instead of
    // reading a first segment that is not there.
    return r.message.segments.empty() ? hdb::SegmentKind{} : r.segment().kind;
  };

  // PREPARE: the statement id, and the metadata EXECUTEDIRECT sends for the text.
  const testing::Reply prepared = handle(ReadHex(dir + "PREPARE.hex"));
  ASSERT_EQ(kind(prepared), hdb::SegmentKind::kReply);
  EXPECT_EQ(prepared.segment().function_code, hdb::FunctionCode::kSelect);
  EXPECT_EQ(Data(prepared.Find(PartKind::kResultSetMetadata)),
            Data(direct->Find(PartKind::kResultSetMetadata)));
  const hdb::Part* id_part = prepared.Find(PartKind::kStatementId);
  ASSERT_TRUE(id_part != nullptr && id_part->data.size() == 8);
  hdb::ByteReader id_reader(id_part->data);
  // The recorded requests carry the id of the recorded session. This one replaces it in EXECUTE
  // and DROPSTATEMENTID.
  const std::uint64_t statement_id = id_reader.U64();

  // EXECUTE (with the client's empty parameters part): the rows EXECUTEDIRECT sends.
  Bytes execute = ReadHex(dir + "EXECUTE.hex");
  SetId(execute, PartKind::kStatementId, statement_id);
  const testing::Reply executed = handle(execute);
  ASSERT_EQ(kind(executed), hdb::SegmentKind::kReply);
  // The metadata was delivered with PREPARE and is not sent a second time.
  EXPECT_EQ(executed.Find(PartKind::kResultSetMetadata), nullptr);
  EXPECT_NE(executed.Find(PartKind::kResultSetId), nullptr);
  EXPECT_EQ(Data(executed.Find(PartKind::kResultSet)), Data(direct->Find(PartKind::kResultSet)));

  // DROPSTATEMENTID forgets it; the recorded request sent again is refused.
  Bytes drop = ReadHex(dir + "DROPSTATEMENTID.hex");
  SetId(drop, PartKind::kStatementId, statement_id);
  EXPECT_EQ(kind(handle(drop)), hdb::SegmentKind::kReply);
  EXPECT_EQ(session.prepared_statements(), 0u);
  EXPECT_EQ(kind(handle(drop)), hdb::SegmentKind::kError);
  // The EXECUTE bytes that worked before the drop are refused now, so it is the forgotten id and
  // not the form of the request that fails.
  EXPECT_EQ(kind(handle(execute)), hdb::SegmentKind::kError);
}

INSTANTIATE_TEST_SUITE_P(Clients, PreparedReplay, ::testing::Values("node-hdb", "go-hdb"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so "node-hdb" becomes "node_hdb".
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// Each folder is replayed as a test of its own. The version is read only after a successful
// CONNECT, so in the refused entries it has no effect on the checks.
INSTANTIATE_TEST_SUITE_P(Clients, Replay,
                         ::testing::Values(Recording{"node-hdb", 1, false},
                                           Recording{"go-hdb", 6, false},
                                           Recording{"hana-client", 8, false},
                                           Recording{"node-hdb-login-refused", 1, true},
                                           Recording{"go-hdb-login-refused", 6, true},
                                           Recording{"hana-client-login-refused", 8, true}),
                         [](const auto& info) {
                           std::string n = info.param.folder;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace moltrix::hdbsim
