// The client against the simulator: login, every fixture type, batches, errors, pool
// limits, concurrency and time-outs, all over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "hdb/db.h"
#include "sim_process.h"
#include "support/temp_dir.h"

namespace moltrix::hdb {
namespace {

using testing::CountEvents;
using testing::SimProcess;

// At a little over 100 characters of text a row this comes to about half a megabyte, so the result
// needs further fetches after the first reply.
constexpr int kBigRows = 5000;

// The fixture file is written once for the suite, while each test starts its own simulator process
// with its own log. The events in a log therefore belong to one test and can be compared as exact
// counts. A Db local to a test body is destroyed before sim_, a member of the fixture object, so
// clients go away while the simulator still exists.
class ClientSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new moltrix::testing::TempDir("hdb-client-sim");
    // Borrowed from temp_, so it must not be used after TearDownTestSuite deletes that object;
    // both pointers are cleared together there.
    dir_ = &temp_->path();
    std::ifstream in(std::string(HDB_FIXTURES_DIR) + "/client.json");
    // The parser throws on input it cannot read, so a missing or damaged fixture file shows up
    // here and not later as a puzzling simulator error.
    nlohmann::json fixture = nlohmann::json::parse(in);
    // A result far larger than one reply, built here to keep the fixture file small.
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < kBigRows; ++i) {
      // Row 3, for example, is 3, "row 3" followed by 100 dots, and 1.5. Halves of small integers
      // are exact in binary, which lets the test compare the doubles with plain equality.
      rows.push_back({i, "row " + std::to_string(i) + std::string(100, '.'), i * 0.5});
    }
    // A brace list becomes a JSON object when each element is a pair starting with a string, and
    // an array otherwise. The SQL text here has to be the same as the one the tests send.
    fixture["statements"].push_back({{"sql", "SELECT I, S, D FROM LARGE"},
                                     {"columns",
                                      {{{"name", "I"}, {"type", "INTEGER"}},
                                       {{"name", "S"}, {"type", "NVARCHAR"}},
                                       {{"name", "D"}, {"type", "DOUBLE"}}}},
                                     {"rows", rows}});
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first simulator is started on it.
    std::ofstream(*dir_ + "/fixture.json") << fixture.dump();
  }
  static void TearDownTestSuite() {
    delete temp_;  // removes the folder and the logs in it
    temp_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    log_ = *dir_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    sim_ = std::make_unique<SimProcess>(HDBSIM_BINARY, *dir_ + "/fixture.json", log_);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a simulator
    // without a port.
    ASSERT_GT(sim_->port(), 0) << "simulator did not start";
  }

  std::string Dsn(const std::string& userinfo = "SYSTEM:Manager1", int timeout = 10) const {
    return "hdb://" + userinfo + "@127.0.0.1:" + std::to_string(sim_->port()) +
           "?timeout=" + std::to_string(timeout);
  }
  // Opening does not contact the server, so a wrong password still yields a Db here and fails at
  // the first Ping or Query. If the DSN itself is refused, the failure is recorded and null comes
  // back.
  std::unique_ptr<Db> OpenDb(const std::string& userinfo = "SYSTEM:Manager1", int timeout = 10) {
    Result<std::unique_ptr<Db>> db = Db::Open(Dsn(userinfo, timeout));
    EXPECT_TRUE(db.ok()) << db.status().message();
    return db.ok() ? std::move(*db) : nullptr;
  }
  // Counts what the log holds at the moment of the call. An event the simulator writes after the
  // client has moved on needs a wait, as for the disconnects in LifetimeRetiresOldConnections.
  int Events(const std::string& e) const { return CountEvents(log_, e); }

  static moltrix::testing::TempDir* temp_;
  static const std::string* dir_;
  std::string log_;
  std::unique_ptr<SimProcess> sim_;
};

moltrix::testing::TempDir* ClientSim::temp_ = nullptr;
const std::string* ClientSim::dir_ = nullptr;

TEST_F(ClientSim, LoginRightAndWrong) {
  EXPECT_TRUE(OpenDb()->Ping().ok());
  // Percent-encoded user and password with every special character reach the login.
  EXPECT_TRUE(OpenDb("%C3%9CSER:p%40%3A%2F%3F%23%25%C3%BC")->Ping().ok());
  // A wrong password and an unknown user must give the same message, so the error does not reveal
  // which of the two was wrong.
  for (const char* bad : {"SYSTEM:wrong", "NOBODY:Manager1"}) {
    Status s = OpenDb(bad)->Ping();
    EXPECT_EQ(s.message(), "SQL Error 10 - authentication failed") << bad;
  }
  // The special-character user and NOBODY are logged under their own names, so SYSTEM has one
  // success and one refusal.
  EXPECT_EQ(Events("login SYSTEM ok"), 1);
  EXPECT_EQ(Events("login SYSTEM refused"), 1);
}

TEST_F(ClientSim, EveryTypeAndItsNull) {
  auto db = OpenDb();
  Result<Rows> rows = db->Query("SELECT * FROM TYPES");
  ASSERT_TRUE(rows.ok()) << rows.status().message();
  const std::size_t n = rows->Columns().size();
  ASSERT_EQ(n, 22u);
  EXPECT_EQ(rows->Columns()[0].name, "TI");
  // Both vectors get their full size up front because the targets below hold pointers to their
  // elements; growing them later would leave those pointers dangling.
  std::vector<TextTarget> text(n);
  std::vector<NullableTextTarget> nullable(n);
  std::vector<RowTarget> text_targets, nullable_targets;
  for (std::size_t i = 0; i < n; ++i) {
    text_targets.push_back(&text[i]);
    nullable_targets.push_back(&nullable[i]);
  }
  ASSERT_TRUE(rows->Next());
  // DECIMAL (the last column) is refused, naming its exact value; all others are stored.
  Status s = rows->Scan(text_targets);
  // Scan fills targets from left to right and stops at the first column it cannot convert. Columns
  // 0 to 20 are therefore already stored when column 21 fails, and the loop below can check them.
  EXPECT_EQ(s.message(),
            "sql: Scan error on column index 21, name \"DE\": converting driver.Value type "
            "decimal (\"12.50\") to a string: exact decimal values are not supported");
  const std::vector<std::string> want = {"200",
                                         "-2",
                                         "-2147483648",
                                         "107374182400",
                                         "1.5",
                                         "2.25",
                                         "true",
                                         "ab",
                                         "hana1",
                                         "x",
                                         "h\xc3\xa9llo",
                                         "12345",
                                         "short",
                                         "\xde\xad\xbe\xef",
                                         "2026-12-22T00:00:00Z",
                                         "0001-01-01T13:45:07Z",
                                         "2026-12-22T13:45:07.5Z",
                                         "2026-12-22T13:45:07Z",
                                         "2026-12-22T00:00:00Z",
                                         "0001-01-01T13:45:07Z",
                                         "2026-12-22T13:45:07.1234567Z"};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(text[i].value, want[i]) << rows->Columns()[i].name;
  }
  ASSERT_TRUE(rows->Next());
  // The DECIMAL column is among these targets too: a NULL decimal scans without error, although
  // the decimal value in the row before was refused.
  ASSERT_TRUE(rows->Scan(nullable_targets).ok());
  for (std::size_t i = 0; i < n; ++i) EXPECT_FALSE(nullable[i].valid) << i;
  // Scan does not advance, so the same row can be scanned again with other targets. All its
  // columns are NULL, and the error names the first one.
  EXPECT_EQ(rows->Scan(text_targets).message(),
            "sql: Scan error on column index 0, name \"TI\": converting NULL to string is "
            "unsupported");
  // False from Next means either the end or a failure; the clean Err below tells that this is the
  // end after two rows.
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err().ok());
  EXPECT_TRUE(rows->Close().ok());
}

TEST_F(ClientSim, TextOutsideTheBmpAndLargeNumbers) {
  auto db = OpenDb();
  {
    Result<Rows> rows = db->Query("SELECT TXT FROM UNICODE");
    ASSERT_TRUE(rows.ok());
    RawTextTarget t;
    const RowTarget targets[] = {&t};
    ASSERT_TRUE(rows->Next());
    ASSERT_TRUE(rows->Scan(targets).ok());
    // The literal is split after \x80 because a hex escape takes in as many hex digits as follow,
    // and the letter b is one.
    EXPECT_EQ(t.value,
              "a\xf0\x9f\x98\x80"
              "b \xe2\x88\x91 \xc3\xa9");
  }
  Result<Rows> rows = db->Query("SELECT N, D FROM BIG");
  ASSERT_TRUE(rows.ok()) << rows.status().message();
  TextTarget n;
  NumberTarget d;
  NumberTarget nd;
  const RowTarget as_text[] = {&n, &d};
  const RowTarget as_number[] = {&nd, &d};
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Scan(as_text).message(),
            "sql: Scan error on column index 1, name \"D\": converting driver.Value type decimal "
            "(\"1234567890123456789012345678.90123\") to a float64: exact decimal values are not "
            "supported");
  // Scan failed on D, but N comes first and was stored with all 19 digits, which a detour through
  // a double would have lost.
  EXPECT_EQ(n.value, "9223372036854775807");
  EXPECT_FALSE(rows->Scan(as_number).ok());
  // The largest 64-bit integer has no exact double. The stored value and this literal both round
  // to 2 to the power 63, so they compare equal.
  EXPECT_EQ(nd.value, 9223372036854775807.0);
  ASSERT_TRUE(rows->Next());
  EXPECT_FALSE(rows->Scan(as_text).ok());
  EXPECT_EQ(n.value, "-9223372036854775808");
}

TEST_F(ClientSim, LargeResultArrivesInSeveralBatches) {
  auto db = OpenDb();
  Result<Rows> rows = db->Query("SELECT I, S, D FROM LARGE");
  ASSERT_TRUE(rows.ok());
  NumberTarget i;
  TextTarget s;
  NumberTarget d;
  const RowTarget targets[] = {&i, &s, &d};
  int count = 0;
  while (rows->Next()) {
    ASSERT_TRUE(rows->Scan(targets).ok());
    // Comparing with the running count catches a row lost, repeated or out of order where one
    // batch ends and the next begins.
    ASSERT_EQ(i.value, count);
    ASSERT_EQ(d.value, count * 0.5);
    ASSERT_EQ(s.value.substr(0, 4), "row ");
    ++count;
  }
  EXPECT_TRUE(rows->Err().ok()) << rows->Err().message();
  EXPECT_EQ(count, kBigRows);
  EXPECT_TRUE(rows->Close().ok());
  // A lower bound, because the number of rows in a batch is the client's choice and not part of
  // what is tested.
  EXPECT_GE(Events("fetch"), 3);
}

TEST_F(ClientSim, DatabaseErrorsAndFetchFailures) {
  auto db = OpenDb();
  // With a single connection allowed, a statement that failed to give it back would block the next
  // one, so each step below also checks the release.
  db->SetMaxOpenConns(1);
  Result<Rows> bad = db->Query("SELECT 1 FROM BROKEN");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "SQL Error 259 - invalid table name: BROKEN");
  EXPECT_EQ(db->Query("NOT KNOWN").status().message(), "SQL Error 257 - sql syntax error");

  // A fetch that fails ends the rows and is reported, not mistaken for the end.
  Result<Rows> flaky = db->Query("SELECT X FROM FLAKY");
  ASSERT_TRUE(flaky.ok());
  int count = 0;
  while (flaky->Next()) ++count;
  // Two rows were delivered before the fetch failed, and they stay readable; the error appears
  // through Err once Next returns false.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(flaky->Err().message(),
            "SQL Error 139 - current operation cancelled by request and transaction rolled back");
  EXPECT_FALSE(flaky->Next());
  EXPECT_TRUE(flaky->Close().ok());

  // Text that is no number in a number target.
  Result<Rows> text = db->Query("SELECT V FROM NUMTEXT");
  ASSERT_TRUE(text.ok());
  NumberTarget v;
  const RowTarget targets[] = {&v};
  ASSERT_TRUE(text->Next());
  EXPECT_EQ(text->Scan(targets).message(),
            "sql: Scan error on column index 0, name \"V\": converting driver.Value type string "
            "(\"abc\") to a float64: invalid syntax");
  EXPECT_TRUE(text->Close().ok());
  // None of this cost the connection.
  EXPECT_TRUE(db->Ping().ok());
  EXPECT_EQ(Events("connect"), 1);
}

TEST_F(ClientSim, TwentyConnectionsAtOnce) {
  auto db = OpenDb();
  constexpr int kThreads = 20;
  // Counted up by failed queries as well, since the other threads spin until it reaches 20 and
  // would otherwise never finish.
  std::atomic<int> holding{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      Result<Rows> rows = db->Query("SELECT * FROM TYPES");
      if (!rows.ok()) {
        ++failures;
        ++holding;
        return;
      }
      // Hold the result set until every thread has one: 20 connections are open at once.
      ++holding;
      while (holding.load() < kThreads) std::this_thread::yield();
      int n = 0;
      while (rows->Next()) ++n;
      if (n != 2 || !rows->Err().ok()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // No connection returns to the pool until all 20 threads hold a result, so none can be reused
  // and the count is exact.
  EXPECT_EQ(Events("connect"), kThreads);
}

TEST_F(ClientSim, OneConnectionIsHandedOnOnlyWhenItsResultIsClosed) {
  auto db = OpenDb();
  db->SetMaxOpenConns(1);
  // One idle slot and a long lifetime keep the connection alive between the two queries, which is
  // why a single connect is expected at the end.
  db->SetMaxIdleConns(1);
  db->SetConnMaxLifetime(std::chrono::seconds(60));
  Result<Rows> first = db->Query("SELECT * FROM TYPES");
  ASSERT_TRUE(first.ok());
  std::atomic<bool> closed{false};
  std::atomic<bool> second_saw_closed{false};
  std::thread second([&] {
    Result<Rows> rows = db->Query("SELECT TXT FROM UNICODE");
    second_saw_closed = closed.load();
    EXPECT_TRUE(rows.ok());
  });
  // Gives the second thread time to block inside Query. If it starts later than this, the test
  // still passes but proves less.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Set before Close, so a second query released by Close is sure to see it. Setting it afterwards
  // would race with that thread.
  closed = true;
  EXPECT_TRUE(first->Close().ok());
  second.join();
  EXPECT_TRUE(second_saw_closed.load());
  EXPECT_EQ(Events("connect"), 1);
}

TEST_F(ClientSim, LifetimeRetiresOldConnections) {
  auto db = OpenDb();
  db->SetMaxOpenConns(1);
  db->SetMaxIdleConns(1);
  // After one nanosecond a connection is too old to be used again, so the two pings need two
  // connections.
  db->SetConnMaxLifetime(std::chrono::nanoseconds(1));
  ASSERT_TRUE(db->Ping().ok());
  ASSERT_TRUE(db->Ping().ok());
  EXPECT_EQ(Events("connect"), 2);
  db->SetConnMaxLifetime(std::chrono::seconds(60));
  ASSERT_TRUE(db->Ping().ok());
  ASSERT_TRUE(db->Ping().ok());
  // The second connection was retired under the old limit and does not come back. The first ping
  // after the change opens the third, and the next ping reuses it.
  EXPECT_EQ(Events("connect"), 3);
  EXPECT_TRUE(db->Close().ok());
  EXPECT_EQ(db->Query("SELECT TXT FROM UNICODE").status().message(), "sql: database is closed");
  // The simulator writes the disconnects after the client has gone on: wait for them.
  const int connects = Events("connect");
  EXPECT_EQ(moltrix::testing::CountWhenAtLeast(log_, "disconnect", connects), connects);
}

TEST_F(ClientSim, RowsAreClosedOnEveryWayOut) {
  auto db = OpenDb();
  db->SetMaxOpenConns(1);
  {
    // The large result is chosen because batches are still outstanding after one row, so the
    // server has to be told that the rest is not wanted.
    Result<Rows> rows = db->Query("SELECT I, S, D FROM LARGE");
    ASSERT_TRUE(rows.ok());
    ASSERT_TRUE(rows->Next());
  }  // abandoned after one row: the destructor closes it and frees the connection
  EXPECT_EQ(Events("close"), 1);
  EXPECT_TRUE(db->Ping().ok());
}

TEST_F(ClientSim, SlowAnswerFailsAfterTheTimeout) {
  auto db = OpenDb("SYSTEM:Manager1", 1);
  // Connects and logs in beforehand, so the time measured below covers the slow query alone.
  ASSERT_TRUE(db->Ping().ok());
  auto start = std::chrono::steady_clock::now();
  Result<Rows> rows = db->Query("SELECT X FROM SLOW");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.status().message(),
            "read tcp 127.0.0.1:" + std::to_string(sim_->port()) + ": i/o timeout");
  // The lower bound shows that the client really waited for its one second; the upper bound leaves
  // room for a busy machine.
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 2.5);
  // The timed-out connection is dropped; the next query gets a fresh one.
  EXPECT_TRUE(db->Ping().ok());
  EXPECT_EQ(Events("connect"), 2);
}

}  // namespace
}  // namespace moltrix::hdb
