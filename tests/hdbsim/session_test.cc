// The protocol state machine, driven in-process: login, result batches, errors, log
// lines, and input it must survive.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "session.h"
#include "sim_client.h"

namespace moltrix::hdbsim {
namespace {

using hdb::MessageType;
using hdb::PartKind;
using testing::Bytes;
using testing::Reply;
using testing::SimClient;

// Each statement drives one behaviour: batching, size limits, an empty result, errors, delays,
// failing fetches, no result, or values that change. "N_ROWS" and "WIDE_ROWS" are placeholders, so
// this text must go through FixtureText before it is parsed.
constexpr const char* kFixture = R"({
  "users": [{"name": "SYSTEM", "password": "Manager1"}],
  "pbkdf2_rounds": 1000,
  "statements": [
    {"sql": "SELECT N FROM T", "columns": [{"name": "N", "type": "INTEGER"}], "rows": "N_ROWS"},
    {"sql": "SELECT WIDE", "columns": [{"name": "W", "type": "VARCHAR"}], "rows": "WIDE_ROWS"},
    {"sql": "SELECT EMPTY", "columns": [{"name": "E", "type": "INTEGER"}], "rows": []},
    {"sql": "SELECT BAD", "error": {"code": 259, "message": "invalid table name: BAD"}},
    {"sql": "SELECT SLOW", "delay_ms": 250, "columns": [{"name": "X", "type": "INTEGER"}], "rows": [[1]]},
    {"sql": "SELECT F0", "fetch_error_after": 0, "columns": [{"name": "X", "type": "INTEGER"}], "rows": [[1]]},
    {"sql": "SELECT F2", "fetch_error_after": 2, "columns": [{"name": "X", "type": "INTEGER"}],
     "rows": [[1], [2], [3], [4]]},
    {"sql": "SELECT F4", "fetch_error_after": 4, "columns": [{"name": "X", "type": "INTEGER"}],
     "rows": [[1], [2], [3], [4]]},
    {"sql": "SET X"},
    {"sql": "SELECT ONCE", "error": {"code": 131, "message": "transaction rolled back by lock wait timeout"},
     "error_times": 1, "columns": [{"name": "X", "type": "INTEGER"}], "rows": [[5]]},
    {"sql": "SELECT V", "vary": {"C": {"step": 10}, "G": {"swing": 0.5}, "T": {"step": 100}},
     "columns": [{"name": "C", "type": "BIGINT"}, {"name": "G", "type": "DOUBLE"},
                 {"name": "T", "type": "TINYINT"}],
     "rows": [[1, 2.0, 7], [null, null, null]]}
  ]})";

// Replaces the placeholders with generated rows: 2500 rows holding 0 to 2499, so that a row's
// value is also its position, and 600 rows of 1000 characters each.
std::string FixtureText() {
  std::string text = kFixture;
  std::string n_rows = "[", wide = "[";
  // The first turn appends "[0]" to the opening bracket, later ones ",[1]", ",[2]" and so on. The
  // outer closing bracket is added at the replacement.
  for (int i = 0; i < 2500; ++i) n_rows += (i ? ",[" : "[") + std::to_string(i) + "]";
  for (int i = 0; i < 600; ++i)
    wide += std::string(i ? "," : "") + "[\"" + std::string(1000, 'w') + "\"]";
  // The counts 8 and 11 are the placeholder lengths including their quotes. The quotes must go
  // too, or the rows would end up inside a JSON string.
  text.replace(text.find("\"N_ROWS\""), 8, n_rows + "]");
  text.replace(text.find("\"WIDE_ROWS\""), 11, wide + "]");
  return text;
}

// One simulator run and one session on it, in-process.
class SessionTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, not of this list. `log_` and
  // `fixture_` are declared before `state_`, which is built from both.
  SessionTest() : fixture_(Load()), state_(fixture_, log_) {}

  // ASSERT macros cannot be used in a function that returns a value, so a parse error is recorded
  // and an empty fixture returned. The tests then fail on their own checks.
  static Fixture Load() {
    Result<Fixture> f = ParseFixture(FixtureText());
    EXPECT_TRUE(f.ok()) << f.status().message();
    return f.ok() ? std::move(*f) : Fixture{};
  }

  // The callback stands in for real waiting: it notes the requested milliseconds and returns at
  // once. Setting `keep_running_` to false imitates a simulator that is stopping. The sessions of
  // one test share `state_`, but each has its own login and cursors.
  std::unique_ptr<Session> NewSession() {
    return std::make_unique<Session>(state_, [this](std::chrono::milliseconds ms) {
      waits_.push_back(ms.count());
      return keep_running_;
    });
  }

  // Passes requests straight to Handle and keeps its verdict in `last_next_`, so a test can check
  // both the reply and whether the connection goes on. The session must outlive the client, which
  // refers to it.
  SimClient Client(Session& s) {
    return SimClient([&s, this](const Bytes& request) {
      Bytes reply;
      last_next_ = s.Handle(request, reply);
      return reply;
    });
  }

  // The INTEGER values of a RESULTSET part.
  static std::vector<std::int32_t> Integers(const hdb::Part& p) {
    std::vector<std::int32_t> out;
    hdb::ByteReader r(p.data);
    for (int i = 0; i < p.argument_count; ++i) {
      // A value is a byte 1 followed by four bytes of integer, so ten rows take 50 bytes. A NULL
      // would fail here, so the helper is for columns without any.
      EXPECT_EQ(r.U8(), 1);
      out.push_back(r.I32());
    }
    // Being exactly at the end shows that the argument count and the data agree.
    EXPECT_TRUE(r.ok() && r.at_end());
    return out;
  }

  static std::uint64_t ResultSetId(const Reply& r) {
    const hdb::Part* p = r.Find(PartKind::kResultSetId);
    EXPECT_NE(p, nullptr);
    // EXPECT does not leave the function, so the null pointer needs its own exit. The 0 returned
    // cannot pass for a real id where a test requires a nonzero one.
    if (p == nullptr) return 0;
    hdb::ByteReader rd(p->data);
    return rd.U64();
  }

  // The order matters: `state_` is initialised after the log and fixture it takes and destroyed
  // before them.
  EventLog log_;
  Fixture fixture_;
  SimState state_;
  // Holds the waits of all sessions in the test since it began, in milliseconds, and is not
  // cleared in between.
  std::vector<std::int64_t> waits_;
  bool keep_running_ = true;
  Session::Next last_next_ = Session::Next::kContinue;
};

TEST_F(SessionTest, LoginNegotiatesTheDataFormatVersion) {
  // Versions 1, 4 and 6 are granted as asked. A request above the range comes down to 8, and 0 is
  // raised to 1. A fresh session per pair keeps one login from affecting the next.
  for (auto [asked, granted] : {std::pair{1, 1}, {4, 4}, {6, 6}, {10, 8}, {0, 1}}) {
    auto s = NewSession();
    SimClient c = Client(*s);
    std::optional<Reply> r =
        c.Login("SYSTEM", "Manager1", {"SCRAMPBKDF2SHA256", "SCRAMSHA256"}, asked);
    ASSERT_TRUE(r && !r->is_error());
    EXPECT_EQ(r->segment().function_code, hdb::FunctionCode::kConnect);
    EXPECT_EQ(c.data_format_version(), granted) << asked;
    EXPECT_TRUE(s->connected());
  }
}

TEST_F(SessionTest, PicksTheOtherScramMethodWhenTheFixturesIsNotOffered) {
  auto s = NewSession();
  SimClient c = Client(*s);
  // LDAP stands first in the offer and must be passed over, since the simulator picks a SCRAM
  // method the client listed.
  std::optional<Reply> r = c.Login("SYSTEM", "Manager1", {"LDAP", "SCRAMSHA256"});
  ASSERT_TRUE(r && !r->is_error());
  Result<std::vector<hdb::Field>> f =
      hdb::DecodeFieldList(r->Find(PartKind::kAuthentication)->data);
  // The CONNECT reply carries two fields, the method name and the server proof. The second must be
  // present even when it is empty.
  ASSERT_TRUE(f.ok() && f->size() == 2);
  EXPECT_EQ(hdb::AsText((*f)[0]), "SCRAMSHA256");
  EXPECT_TRUE((*f)[1].empty()) << "no server proof for SCRAMSHA256";
}

TEST_F(SessionTest, RefusedLoginsLookLikeARealServers) {
  // A wrong password and an unknown user must give the same reply, so the client cannot tell from
  // it which of the two was wrong.
  for (auto [user, password] : {std::pair{"SYSTEM", "wrong"}, {"NOBODY", "Manager1"}}) {
    auto s = NewSession();
    SimClient c = Client(*s);
    std::optional<Reply> r = c.Login(user, password);
    ASSERT_TRUE(r && r->is_error()) << user;
    EXPECT_EQ(r->message.header.session_id, 0);
    EXPECT_EQ(r->error_code(), 10);
    EXPECT_EQ(r->error_text(), "authentication failed");
    EXPECT_EQ(r->sql_state(), "28000");
    // 18 bytes of error header + text + the one extra byte.
    EXPECT_EQ(r->Find(PartKind::kError)->data.size(), 18u + 21u + 1u);
    EXPECT_FALSE(s->connected());
    // A refusal does not end the conversation, which is what makes the second login below possible
    // on the same session.
    EXPECT_EQ(last_next_, Session::Next::kContinue);
    // Nothing runs before a successful login; a new attempt may follow.
    std::optional<Reply> q = c.ExecuteDirect("select 1 from dummy");
    // The statement must fail although the built-in check is otherwise answered without a fixture
    // entry, so the missing login is what stops it.
    ASSERT_TRUE(q && q->is_error());
    std::optional<Reply> again = c.Login("SYSTEM", "Manager1");
    ASSERT_TRUE(again && !again->is_error());
  }
}

TEST_F(SessionTest, ResultsArriveInBatchesUntilTheLastPacket) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
  std::optional<Reply> r = c.ExecuteDirect("SELECT N FROM T");
  ASSERT_TRUE(r && !r->is_error());
  EXPECT_EQ(r->segment().function_code, hdb::FunctionCode::kSelect);
  // The order of the parts is fixed as well as their number: metadata, result set id, then rows.
  ASSERT_EQ(r->segment().parts.size(), 3u);
  EXPECT_EQ(r->segment().parts[0].kind, PartKind::kResultSetMetadata);
  EXPECT_EQ(r->segment().parts[1].kind, PartKind::kResultSetId);
  EXPECT_EQ(r->segment().parts[2].kind, PartKind::kResultSet);
  const std::uint64_t id = ResultSetId(*r);
  EXPECT_NE(id, 0u);

  std::vector<std::int32_t> all = Integers(r->segment().parts[2]);
  // Of the 2500 rows, the fetches below bring 1000 and 476, which leaves 1024 for this first
  // batch.
  EXPECT_EQ(all.size(), kFirstBatchRows);
  // Attribute 0 says that more rows follow.
  EXPECT_EQ(r->segment().parts[2].attributes, 0);
  struct Step {
    std::int32_t fetch_size;
    std::size_t rows;
    std::uint8_t attributes;
  };
  // The second fetch asks for 1000 but gets the 476 that remain, and 0x01 marks the last packet.
  // The third finds nothing left and gets 0x09 with no rows: reaching the end is not an error, and
  // the cursor stays open until it is closed.
  for (Step step : {Step{1000, 1000, 0x00}, Step{1000, 476, 0x01}, Step{1000, 0, 0x09}}) {
    std::optional<Reply> f = c.FetchNext(id, step.fetch_size);
    ASSERT_TRUE(f && !f->is_error());
    EXPECT_EQ(f->segment().function_code, hdb::FunctionCode::kFetch);
    const hdb::Part* rs = f->Find(PartKind::kResultSet);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(rs->argument_count), step.rows);
    EXPECT_EQ(rs->attributes, step.attributes);
    for (std::int32_t v : Integers(*rs)) all.push_back(v);
  }
  ASSERT_EQ(all.size(), 2500u);
  // Row i holds the value i, so a lost, repeated or reordered row shows up here even when the
  // total is right.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<std::int32_t>(i));

  std::optional<Reply> closed = c.CloseResultSet(id);
  ASSERT_TRUE(closed && !closed->is_error());
  EXPECT_TRUE(closed->segment().parts.empty());
  // Closing removes the cursor at once, so the fetch that follows with the same id must be an
  // error.
  EXPECT_EQ(s->open_cursors(), 0u);
  std::optional<Reply> gone = c.FetchNext(id, 10);
  ASSERT_TRUE(gone && gone->is_error());
}

TEST_F(SessionTest, BatchesStayWithinRowAndByteLimits) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
  // The fetch size is far above the 600 rows, so it is not what ends a batch here.
  std::optional<Reply> r = c.ExecuteDirect("SELECT WIDE", 32767);
  ASSERT_TRUE(r);
  std::size_t rows = static_cast<std::size_t>(r->Find(PartKind::kResultSet)->argument_count);
  EXPECT_LE(r->bytes.size(), kMaxReplyBytes);
  // A lower bound too: more than 100 rows of 1000 characters means the reply carries over 100,000
  // bytes and the limit is not met by sending tiny batches.
  EXPECT_GT(rows, 100u);
  const std::uint64_t id = ResultSetId(*r);
  while (rows < 600) {
    std::optional<Reply> f = c.FetchNext(id, 32767);
    ASSERT_TRUE(f && !f->is_error());
    EXPECT_LE(f->bytes.size(), kMaxReplyBytes);
    const hdb::Part* rs = f->Find(PartKind::kResultSet);
    // Besides being a rule of its own, this keeps the loop finite: a batch without rows would
    // leave `rows` below 600 forever.
    ASSERT_GT(rs->argument_count, 0);
    rows += static_cast<std::size_t>(rs->argument_count);
    // The last-packet bit must appear with the 600th row, neither a batch early nor in an extra
    // empty one.
    EXPECT_EQ(rs->attributes & 0x01, rows == 600 ? 1 : 0);
  }
  EXPECT_EQ(rows, 600u);

  // The fetch size caps a batch too, and the empty result says so at once.
  std::optional<Reply> small = c.ExecuteDirect("SELECT N FROM T", 7);
  EXPECT_EQ(small->Find(PartKind::kResultSet)->argument_count, 7);
  std::optional<Reply> empty = c.ExecuteDirect("SELECT EMPTY");
  EXPECT_EQ(empty->Find(PartKind::kResultSet)->argument_count, 0);
  EXPECT_EQ(empty->Find(PartKind::kResultSet)->attributes, 0x09);
}

TEST_F(SessionTest, FetchErrorAfterDeliversExactlyThatManyRows) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));

  // With no row to deliver the execute still opens the result set: metadata, no rows,
  // not the last packet; the first fetch gets the error and closes it.
  std::optional<Reply> f0 = c.ExecuteDirect("SELECT F0");
  ASSERT_TRUE(f0 && !f0->is_error());
  ASSERT_NE(f0->Find(PartKind::kResultSetMetadata), nullptr);
  EXPECT_EQ(f0->Find(PartKind::kResultSet)->argument_count, 0);
  EXPECT_EQ(f0->Find(PartKind::kResultSet)->attributes, 0) << "more rows seem to follow";
  std::optional<Reply> f0_fetch = c.FetchNext(ResultSetId(*f0), 100);
  ASSERT_TRUE(f0_fetch && f0_fetch->is_error());
  EXPECT_EQ(f0_fetch->error_code(), 139);
  // The failing fetch closed the cursor itself; the client sent no close request.
  EXPECT_EQ(s->open_cursors(), 0u);

  // The limit of two rows counts across batches. This execute takes the first row by its fetch
  // size of 1, and the next fetch asks for 100 but gets only the second. The error waits for the
  // fetch after that, so the two rows reach the client before it.
  std::optional<Reply> f2 = c.ExecuteDirect("SELECT F2", 1);
  ASSERT_TRUE(f2 && !f2->is_error());
  EXPECT_EQ(Integers(*f2->Find(PartKind::kResultSet)), std::vector<std::int32_t>{1});
  const std::uint64_t id = ResultSetId(*f2);
  std::optional<Reply> second = c.FetchNext(id, 100);
  EXPECT_EQ(Integers(*second->Find(PartKind::kResultSet)), std::vector<std::int32_t>{2});
  EXPECT_EQ(second->Find(PartKind::kResultSet)->attributes, 0) << "more rows seem to follow";
  std::optional<Reply> failed = c.FetchNext(id, 100);
  ASSERT_TRUE(failed && failed->is_error());
  EXPECT_EQ(failed->error_code(), 139);
  EXPECT_EQ(failed->error_text(),
            "current operation cancelled by request and transaction rolled back");

  // A limit at the row count never fails.
  std::optional<Reply> f4 = c.ExecuteDirect("SELECT F4");
  // All four rows fit the limit of four, so the result ends normally with the last-packet bit and
  // no error is left to deliver.
  EXPECT_EQ(f4->Find(PartKind::kResultSet)->argument_count, 4);
  EXPECT_EQ(f4->Find(PartKind::kResultSet)->attributes, 0x01);
}

TEST_F(SessionTest, ErrorsNoResultDelaysAndOtherMessages) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
  std::optional<Reply> bad = c.ExecuteDirect("SELECT BAD");
  ASSERT_TRUE(bad && bad->is_error());
  EXPECT_EQ(bad->error_code(), 259);
  EXPECT_EQ(bad->error_text(), "invalid table name: BAD");
  // The fixture entry gives a code and a message but no SQL state, and HY000 is what is sent then.
  EXPECT_EQ(bad->sql_state(), "HY000");
  // An 18-byte error header, the 23 characters of the message and one extra byte make 42.
  EXPECT_EQ(bad->Find(PartKind::kError)->data.size(), 18u + 23u + 1u);

  std::optional<Reply> none = c.ExecuteDirect("SET X");
  ASSERT_TRUE(none && !none->is_error());
  // An entry without columns is answered as DDL, with no part at all in the segment.
  EXPECT_EQ(none->segment().function_code, hdb::FunctionCode::kDdl);
  EXPECT_TRUE(none->segment().parts.empty());

  std::optional<Reply> slow = c.ExecuteDirect("SELECT SLOW");
  ASSERT_TRUE(slow && !slow->is_error());
  // Exactly one wait in the list also shows that the statements before it, which have no delay,
  // did not call the callback.
  EXPECT_EQ(waits_, std::vector<std::int64_t>{250});

  for (auto [type, code] : {std::pair{MessageType::kCommit, hdb::FunctionCode::kCommit},
                            {MessageType::kRollback, hdb::FunctionCode::kRollback}}) {
    std::optional<Reply> r = c.Send(type, {});
    ASSERT_TRUE(r && !r->is_error());
    EXPECT_EQ(r->segment().function_code, code);
  }
  // A message type the simulator does not serve gets an error reply, and the connection stays
  // open.
  std::optional<Reply> unknown = c.Send(MessageType::kWriteLob, {});
  ASSERT_TRUE(unknown && unknown->is_error());
  EXPECT_EQ(last_next_, Session::Next::kContinue);

  std::optional<Reply> bye = c.Send(MessageType::kDisconnect, {});
  ASSERT_TRUE(bye && !bye->is_error());
  // The client still gets a proper reply to DISCONNECT; closing is signalled beside it.
  EXPECT_EQ(bye->segment().function_code, hdb::FunctionCode::kDisconnect);
  EXPECT_EQ(last_next_, Session::Next::kClose);

  // A delay cut short by a stopping simulator ends the connection without a reply.
  auto s2 = NewSession();
  SimClient c2 = Client(*s2);
  ASSERT_TRUE(c2.Login("SYSTEM", "Manager1"));
  // The callback reads the flag when it is called, so setting it after the login still affects
  // this session.
  keep_running_ = false;
  EXPECT_FALSE(c2.ExecuteDirect("SELECT SLOW"));
  EXPECT_EQ(last_next_, Session::Next::kClose);
}

TEST_F(SessionTest, VaryingColumnsDriftPerExecution) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
  // One entry for each execution in turn. The order counts, because the values depend on how often
  // the statement has run before.
  struct Want {
    std::int64_t counter;
    double gauge;
    int tiny;
  };
  // Execution k: C = 1 + 10k, G = 2 + 0.5 on odd k, T = 7 + 100k saturated at 255.
  for (Want w : {Want{1, 2.0, 7}, Want{11, 2.5, 107}, Want{21, 2.0, 207}, Want{31, 2.5, 255}}) {
    std::optional<Reply> r = c.ExecuteDirect("SELECT V");
    ASSERT_TRUE(r && !r->is_error());
    const hdb::Part* rs = r->Find(PartKind::kResultSet);
    hdb::ByteReader rd(rs->data);
    // BIGINT and TINYINT values are preceded by a byte 1, or by a byte 0 alone when NULL. DOUBLE
    // has no such byte, so its eight bytes follow the counter directly.
    EXPECT_EQ(rd.U8(), 1);
    EXPECT_EQ(rd.I64(), w.counter);
    EXPECT_EQ(rd.F64(), w.gauge);
    EXPECT_EQ(rd.U8(), 1);
    // In the fourth execution the sum is 7 + 300 = 307, which does not fit a byte, so it stops at
    // 255 and does not wrap to 51.
    EXPECT_EQ(rd.U8(), w.tiny);
    // NULLs stay NULL.
    EXPECT_EQ(rd.U8(), 0);
    // A NULL DOUBLE is eight bytes with all bits set, since it has no leading byte to say so.
    EXPECT_EQ(rd.U64(), ~std::uint64_t{0});
    EXPECT_EQ(rd.U8(), 0);
    EXPECT_TRUE(rd.ok() && rd.at_end());
  }
}

// PREPARE, EXECUTE and DROPSTATEMENTID requests as clients send them for statements
// without parameters.
std::optional<Reply> Prepare(SimClient& c, const std::string& sql) {
  return c.Send(MessageType::kPrepare, {{PartKind::kCommand, 1, Bytes(sql.begin(), sql.end())}});
}
std::optional<Reply> Execute(SimClient& c, std::uint64_t statement_id,
                             std::optional<std::int32_t> fetch_size = std::nullopt) {
  // The fetch size part is added only when a size is given; otherwise the request holds the
  // statement id alone and the session chooses the batch size.
  std::vector<SimClient::PartSpec> parts = {
      {PartKind::kStatementId, 1, testing::U64Bytes(statement_id)}};
  if (fetch_size) parts.push_back({PartKind::kFetchSize, 1, testing::I32Bytes(*fetch_size)});
  return c.Send(MessageType::kExecute, parts);
}
std::optional<Reply> Drop(SimClient& c, std::uint64_t statement_id) {
  return c.Send(MessageType::kDropStatementId,
                {{PartKind::kStatementId, 1, testing::U64Bytes(statement_id)}});
}
std::uint64_t StatementId(const Reply& r) {
  const hdb::Part* p = r.Find(PartKind::kStatementId);
  // This only records the failure. The check after it returns 0, so that a missing or short part
  // is not read as an id.
  EXPECT_TRUE(p != nullptr && p->data.size() == 8);
  if (p == nullptr || p->data.size() != 8) return 0;
  hdb::ByteReader rd(p->data);
  return rd.U64();
}

TEST_F(SessionTest, PreparedStatementsAnswerAsExecuteDirectDoes) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));

  // PREPARE: statement id, no parameters, the metadata EXECUTEDIRECT would send.
  std::optional<Reply> p = Prepare(c, "SELECT F2");
  ASSERT_TRUE(p && !p->is_error());
  EXPECT_EQ(p->segment().function_code, hdb::FunctionCode::kSelect);
  // The parameter metadata part is sent although it is empty, so a client finds it at the same
  // place whether or not there are parameters.
  ASSERT_EQ(p->segment().parts.size(), 3u);
  EXPECT_EQ(p->segment().parts[0].kind, PartKind::kStatementId);
  EXPECT_EQ(p->segment().parts[1].kind, PartKind::kParameterMetadata);
  EXPECT_EQ(p->segment().parts[1].argument_count, 0);
  EXPECT_TRUE(p->segment().parts[1].data.empty());
  EXPECT_EQ(p->segment().parts[2].kind, PartKind::kResultSetMetadata);
  std::optional<Reply> direct = c.ExecuteDirect("SELECT F2");
  const hdb::Part* direct_meta = direct->Find(PartKind::kResultSetMetadata);
  EXPECT_EQ(Bytes(p->segment().parts[2].data.begin(), p->segment().parts[2].data.end()),
            Bytes(direct_meta->data.begin(), direct_meta->data.end()));
  EXPECT_EQ(p->segment().parts[2].argument_count, direct_meta->argument_count);
  const std::uint64_t id = StatementId(*p);
  EXPECT_EQ(s->prepared_statements(), 1u);

  // EXECUTE: result set id and rows, no metadata; batches and the fetch error as usual.
  // A statement runs as often as it is executed, each time with a result set of its own.
  std::uint64_t previous_result_set = ResultSetId(*direct);
  // Each run repeats the whole course: one row, the second row, then the error. The error ends
  // that run's result set but leaves the statement usable, and the second run starts again from
  // row 1.
  for (int run = 0; run < 2; ++run) {
    std::optional<Reply> e = Execute(c, id, 1);
    ASSERT_TRUE(e && !e->is_error());
    EXPECT_EQ(e->segment().function_code, hdb::FunctionCode::kSelect);
    ASSERT_EQ(e->segment().parts.size(), 2u);
    EXPECT_EQ(e->segment().parts[0].kind, PartKind::kResultSetId);
    EXPECT_EQ(Integers(*e->Find(PartKind::kResultSet)), std::vector<std::int32_t>{1});
    const std::uint64_t rs = ResultSetId(*e);
    // The first comparison is with the result set of the direct execution, so ids are distinct
    // across both ways of running a statement.
    EXPECT_NE(rs, previous_result_set);
    previous_result_set = rs;
    // The temporary reply lives until the end of this full expression, so the part that points
    // into it can still be read.
    EXPECT_EQ(Integers(*c.FetchNext(rs, 10)->Find(PartKind::kResultSet)),
              std::vector<std::int32_t>{2});
    std::optional<Reply> failed = c.FetchNext(rs, 10);
    ASSERT_TRUE(failed && failed->is_error());
    EXPECT_EQ(failed->error_code(), 139);
  }

  // DROPSTATEMENTID forgets the id: executing or dropping it again is an SQL error, and
  // the session goes on.
  std::optional<Reply> dropped = Drop(c, id);
  ASSERT_TRUE(dropped && !dropped->is_error());
  EXPECT_TRUE(dropped->segment().parts.empty());
  EXPECT_EQ(s->prepared_statements(), 0u);
  // An id that was dropped and one that was not issued are treated alike, with the same error code
  // for EXECUTE and DROPSTATEMENTID.
  for (std::optional<Reply> r : {Execute(c, id), Drop(c, id), Execute(c, 0xDEADBEEF)}) {
    ASSERT_TRUE(r && r->is_error());
    EXPECT_EQ(r->error_code(), 1033);
    EXPECT_EQ(last_next_, Session::Next::kContinue);
  }
  // A request without any statement id is still well formed, so it earns an error reply and not a
  // closed connection.
  std::optional<Reply> no_id = c.Send(MessageType::kExecute, {});
  ASSERT_TRUE(no_id && no_id->is_error());
  EXPECT_EQ(last_next_, Session::Next::kContinue);
  EXPECT_TRUE(c.ExecuteDirect("SELECT EMPTY"));
}

TEST_F(SessionTest, PreparedStatementsOfEveryKind) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));

  // No entry matches: PREPARE itself fails with the unknown-statement error.
  std::optional<Reply> unknown = Prepare(c, "SELECT NOTHING");
  ASSERT_TRUE(unknown && unknown->is_error());
  EXPECT_EQ(unknown->error_code(), 257);

  // Without columns: no metadata, DDL; EXECUTE succeeds without a result set.
  std::optional<Reply> set = Prepare(c, "SET X");
  ASSERT_TRUE(set && !set->is_error());
  // The function code already tells the client at PREPARE that no result set will come.
  EXPECT_EQ(set->segment().function_code, hdb::FunctionCode::kDdl);
  EXPECT_EQ(set->Find(PartKind::kResultSetMetadata), nullptr);
  std::optional<Reply> set_run = Execute(c, StatementId(*set));
  ASSERT_TRUE(set_run && !set_run->is_error());
  EXPECT_EQ(set_run->segment().function_code, hdb::FunctionCode::kDdl);
  EXPECT_TRUE(set_run->segment().parts.empty());

  // An entry with `error` prepares and fails when executed.
  std::optional<Reply> bad = Prepare(c, "SELECT BAD");
  // The error of the entry is held back until EXECUTE, unlike that of an unknown text, which fails
  // at PREPARE.
  ASSERT_TRUE(bad && !bad->is_error());
  EXPECT_EQ(bad->Find(PartKind::kResultSetMetadata), nullptr);
  std::optional<Reply> bad_run = Execute(c, StatementId(*bad));
  ASSERT_TRUE(bad_run && bad_run->is_error());
  EXPECT_EQ(bad_run->error_code(), 259);

  // Preparing is not executing: `error_times` counts the EXECUTEs only, and a delay
  // applies to EXECUTE.
  const std::uint64_t once = StatementId(*Prepare(c, "SELECT ONCE"));
  // A second PREPARE makes the rule visible. Since `error_times` is 1, a PREPARE that counted
  // would use up the error, and the first EXECUTE would return the row.
  ASSERT_TRUE(Prepare(c, "SELECT ONCE"));
  std::optional<Reply> first = Execute(c, once);
  ASSERT_TRUE(first && first->is_error());
  EXPECT_EQ(first->error_code(), 131);
  // The single error is spent, so the same statement id now delivers its row.
  std::optional<Reply> second = Execute(c, once);
  ASSERT_TRUE(second && !second->is_error());
  EXPECT_EQ(Integers(*second->Find(PartKind::kResultSet)), std::vector<std::int32_t>{5});
  const std::uint64_t slow = StatementId(*Prepare(c, "SELECT SLOW"));
  // Nothing has waited so far in this test, although the slow statement was just prepared.
  EXPECT_TRUE(waits_.empty());
  ASSERT_TRUE(Execute(c, slow));
  EXPECT_EQ(waits_, std::vector<std::int64_t>{250});

  // The built-in connection check, in the client's own spelling.
  std::optional<Reply> check = Prepare(c, "Select 1  From DUMMY");
  // The text matches in spite of the mixed case and the double space, and no fixture entry is
  // needed for it.
  ASSERT_TRUE(check && !check->is_error());
  std::optional<Reply> check_run = Execute(c, StatementId(*check));
  ASSERT_TRUE(check_run && !check_run->is_error());
  EXPECT_EQ(Integers(*check_run->Find(PartKind::kResultSet)), std::vector<std::int32_t>{1});
  // A single row is the whole result, so the first batch is also the last.
  EXPECT_EQ(check_run->Find(PartKind::kResultSet)->attributes, 0x01);

  // The fetch error with no row to deliver, through EXECUTE too.
  std::optional<Reply> f0 = Execute(c, StatementId(*Prepare(c, "SELECT F0")));
  ASSERT_TRUE(f0 && !f0->is_error());
  // The result set opens without rows, and the error comes with the first fetch, as it does for
  // EXECUTEDIRECT.
  EXPECT_EQ(f0->Find(PartKind::kResultSet)->argument_count, 0);
  std::optional<Reply> f0_fetch = c.FetchNext(ResultSetId(*f0), 10);
  ASSERT_TRUE(f0_fetch && f0_fetch->is_error());
}

TEST_F(SessionTest, PreparedStatementsAreBounded) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
  const std::uint64_t first = StatementId(*Prepare(c, "SELECT EMPTY"));
  // With the one before the loop this makes kMaxStatements + 1 ids, one too many. Preparing the
  // same text again takes a new slot each time, or the limit would not be reached.
  for (std::size_t i = 0; i < kMaxStatements; ++i) ASSERT_TRUE(Prepare(c, "SELECT EMPTY"));
  EXPECT_EQ(s->prepared_statements(), kMaxStatements);
  // The oldest statement is the one given up; the newer PREPAREs all succeeded.
  std::optional<Reply> forgotten = Execute(c, first);
  ASSERT_TRUE(forgotten && forgotten->is_error());
}

TEST_F(SessionTest, OpenCursorsAreBounded) {
  auto s = NewSession();
  SimClient c = Client(*s);
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
  std::uint64_t first = 0;
  // A fetch size of 1 leaves 2499 rows unread, so each result stays open. The extra five go over
  // the limit, and each execute must still succeed because the session makes room for it.
  for (std::size_t i = 0; i < kMaxCursors + 5; ++i) {
    std::optional<Reply> r = c.ExecuteDirect("SELECT N FROM T", 1);
    ASSERT_TRUE(r);
    if (i == 0) first = ResultSetId(*r);
  }
  EXPECT_EQ(s->open_cursors(), kMaxCursors);
  // The cursor opened first must be among those dropped to make room.
  std::optional<Reply> oldest = c.FetchNext(first, 1);
  ASSERT_TRUE(oldest && oldest->is_error());
}

TEST_F(SessionTest, LogLines) {
  const std::string path =
      ::testing::TempDir() + "/hdbsim_session_log_" + std::to_string(::getpid()) + ".txt";
  std::remove(path.c_str());
  // The log is opened before the session is used, so the file holds everything from the first
  // login on. The other tests of this fixture leave it unopened.
  ASSERT_TRUE(log_.Open(path).ok());
  {
    auto s = NewSession();
    SimClient c = Client(*s);
    // A refused login is still a reply, so this checks only that the server answered; the refusal
    // itself is read from the log.
    ASSERT_TRUE(c.Login("SYSTEM", "nope"));
    ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
    // The newline and the tab must be written as \n and \t in the log, so that one event stays on
    // one line whatever the SQL contains.
    std::optional<Reply> r = c.ExecuteDirect("SELECT N\n\tFROM T");
    r = c.ExecuteDirect("SELECT N FROM T");
    const std::uint64_t id = ResultSetId(*r);
    ASSERT_TRUE(c.FetchNext(id, 5));
    ASSERT_TRUE(c.CloseResultSet(id));
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared, so an extra line fails too. No connect or disconnect lines are
  // expected, since the session is driven here without a network connection.
  EXPECT_EQ(text.str(),
            "login SYSTEM refused\n"
            "login SYSTEM ok\n"
            "execute SELECT N\\n\\tFROM T\n"
            "execute SELECT N FROM T\n"
            "fetch\n"
            "close\n");
  std::remove(path.c_str());
}

TEST_F(SessionTest, MalformedInputEndsTheConnectionQuietly) {
  // A valid request to corrupt in various ways.
  hdb::MessageBuilder b(0, 0);
  b.BeginRequest(MessageType::kExecuteDirect, true, 0);
  b.BeginPart(PartKind::kCommand, 0, 1).Bytes(std::string_view("select 1 from dummy"));
  const Bytes good = b.Finish();
  // The first input is empty. The second breaks off after 40 bytes, eight bytes past the 32-byte
  // message header.
  std::vector<Bytes> inputs = {{}, Bytes(good.begin(), good.begin() + 40)};
  // Two bytes are overwritten with 0xFF 0x7F, which read as a little-endian 16-bit number are
  // 32767. Offset 12 is the length in the message header; the others fall further along the
  // message.
  for (std::size_t off : {12u, 20u, 32u, 40u, 56u, 64u}) {
    Bytes bad = good;
    bad[off] = 0xFF;
    bad[off + 1] = 0x7F;
    inputs.push_back(bad);
  }
  // A fixed seed gives the same 2000 inputs in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    Bytes noise = good;
    for (int k = 0; k < 4; ++k) {
      // Unsigned arithmetic wraps modulo 2^32, which is well defined. The first step turns 12345
      // into 3554416254.
      seed = seed * 1103515245 + 12345;
      // The position comes from bits 8 and up, the new value from the top eight bits: 3554416254
      // gives the value 211. Positions may repeat, so at most four bytes change.
      noise[(seed >> 8) % noise.size()] = static_cast<std::uint8_t>(seed >> 24);
    }
    inputs.push_back(noise);
  }
  // A parser error and a check that comes after the login take different paths, so the inputs are
  // tried both before and after it.
  for (bool logged_in : {false, true}) {
    for (const Bytes& in : inputs) {
      // A new session for each input keeps one that closed or changed its session from hiding what
      // the next would do.
      auto s = NewSession();
      if (logged_in) {
        SimClient c = Client(*s);
        ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
      }
      Bytes reply;
      const Session::Next next = s->Handle(in, reply);
      // Continuing is allowed, since some changes leave the request valid, but then the client
      // must get a reply that parses. When the session closes, the content of `reply` is not
      // checked.
      if (next == Session::Next::kContinue) {
        ASSERT_TRUE(hdb::ParseMessage(reply).ok());
      }
    }
  }
}

}  // namespace
}  // namespace moltrix::hdbsim
