// The fixture loader: what a valid fixture turns into, and the error for each way a
// fixture can be wrong.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"

namespace moltrix::hdbsim {
namespace {

// One fixture combines the kinds of statement a test may need: rows, an error, a delay, a failure
// during fetch, an error that comes with a result, and a statement with neither. The checks below
// index the statements in the order they are written.
TEST(Fixture, ReadsTheDocumentedExample) {
  Result<Fixture> f = ParseFixture(R"({
    "users": [{"name": "SYSTEM", "password": "Manager1"}],
    "auth": "SCRAMSHA256",
    "pbkdf2_rounds": 4096,
    "statements": [
      {"sql": "SELECT HOST,USED_SIZE FROM SYS.M_DISKS",
       "columns": [{"name": "HOST", "type": "VARCHAR"}, {"name": "USED_SIZE", "type": "BIGINT"}],
       "rows": [["hana1", 5368709120], ["hana1", null]]},
      {"sql": "SELECT 1 FROM BROKEN", "error": {"code": 259, "message": "invalid table name: BROKEN"}},
      {"sql": "SELECT X FROM SLOW", "delay_ms": 3000, "columns": [{"name": "X", "type": "INTEGER"}],
       "rows": [[1]]},
      {"sql": "SELECT X FROM FLAKY", "fetch_error_after": 2,
       "columns": [{"name": "X", "type": "INTEGER"}], "rows": [[1], [2], [3], [4]]},
      {"sql": "SELECT ONCE", "error_times": 1, "error": {"code": 258, "message": "no", "sql_state": "42000"},
       "columns": [{"name": "X", "type": "INTEGER"}]},
      {"sql": "SET SOMETHING"}
    ],
    "unknown_statement": {"code": 300, "message": "nope"},
    "comment": "ignored", "_note": "ignored too"
  })");
  // Later lines dereference f, so a failed parse must end the test here. Success also shows that
  // "comment" and "_note" are accepted, although other unknown keys are errors.
  ASSERT_TRUE(f.ok()) << f.status().message();
  ASSERT_EQ(f->users.size(), 1u);
  EXPECT_EQ(f->users[0].password, "Manager1");
  EXPECT_EQ(f->auth, hdb::ScramMethod::kSha256);
  EXPECT_EQ(f->pbkdf2_rounds, 4096u);
  ASSERT_EQ(f->statements.size(), 6u);
  const Statement& disks = f->statements[0];
  ASSERT_TRUE(disks.result);
  EXPECT_EQ(disks.result->row_count, 2u);
  EXPECT_EQ(disks.result->columns[1].type, SqlType::kBigInt);
  // row_end holds running offsets into the encoded data, not row sizes: the second row takes 7
  // bytes and ends at 15 + 7 = 22.
  const EncodedRows& rows = disks.result->For(Encoding::kLegacy);
  // "hana1" (1 + 5 bytes) + BIGINT (1 + 8), then "hana1" + NULL (1).
  EXPECT_EQ(rows.row_end, (std::vector<std::size_t>{15, 22}));
  // Nothing in this result depends on the data format version: one shared encoding.
  EXPECT_EQ(disks.result->encodings[0], disks.result->encodings[2]);
  EXPECT_EQ(f->statements[1].error->code, 259);
  // The fixture gives no "sql_state" for this error, so this is the default; statement 4 sets its
  // own.
  EXPECT_EQ(f->statements[1].error->sql_state, "HY000");
  EXPECT_FALSE(f->statements[1].result);
  EXPECT_EQ(f->statements[2].delay_ms, 3000);
  // Only the row count is given in the fixture. The code and message checked next are the defaults
  // for a missing "fetch_error".
  EXPECT_EQ(f->statements[3].fetch_error_after, 2);
  EXPECT_EQ(f->statements[3].fetch_error.code, 139);
  EXPECT_EQ(f->statements[3].fetch_error.message,
            "current operation cancelled by request and transaction rolled back");
  // With "error_times" the statement keeps both its error and its result, where an error alone
  // leaves no result.
  EXPECT_EQ(f->statements[4].error_times, 1);
  EXPECT_EQ(f->statements[4].error->sql_state, "42000");
  // Columns without "rows" give an empty result, not a missing one.
  EXPECT_EQ(f->statements[4].result->row_count, 0u);
  // A statement with only "sql" has neither result nor error, and still loads.
  EXPECT_FALSE(f->statements[5].result);
  EXPECT_FALSE(f->statements[5].error);
  EXPECT_EQ(f->unknown_statement.code, 300);
}

// An empty object is a valid fixture, so each key is optional at the top level. Here the
// unknown-statement error is 257, where the first test replaced it with 300.
TEST(Fixture, DefaultsWhenLeftOut) {
  Result<Fixture> f = ParseFixture("{}");
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->users.empty());
  EXPECT_EQ(f->auth, hdb::ScramMethod::kPbkdf2Sha256);
  EXPECT_EQ(f->pbkdf2_rounds, 15000u);
  EXPECT_EQ(f->unknown_statement.code, 257);
  EXPECT_EQ(f->unknown_statement.message, "sql syntax error");
}

// DATE changes its encoding at data format version 4 and BOOLEAN at version 7, so this pair of
// columns needs three different encodings of the same row.
TEST(Fixture, DateTypesGetTheirOwnEncodingPerDataFormatVersion) {
  Result<Fixture> f = ParseFixture(R"({"statements": [{"sql": "S",
    "columns": [{"name": "D", "type": "DATE"}, {"name": "B", "type": "BOOLEAN"}],
    "rows": [["2026-12-22", true]]}]})");
  ASSERT_TRUE(f.ok()) << f.status().message();
  const ResultData& r = *f->statements[0].result;
  // Legacy DATE + TINYINT, DAYDATE + TINYINT, DAYDATE + BOOLEAN.
  EXPECT_EQ(r.For(Encoding::kLegacy).data.size(), 4u + 2u);
  // A TINYINT is a flag byte plus a value byte, while a BOOLEAN is one byte with NULL built in.
  // That is why only the last size drops, from 6 to 5.
  EXPECT_EQ(r.For(Encoding::kModern).data.size(), 4u + 2u);
  EXPECT_EQ(r.For(Encoding::kBoolean).data.size(), 4u + 1u);
  // Legacy and modern rows are both 6 bytes long, so the sizes cannot show that the date layout
  // changed. Comparing the entries does.
  EXPECT_NE(r.encodings[0], r.encodings[1]);
  EXPECT_NE(r.encodings[1], r.encodings[2]);
}

// Each case is a fixture with one mistake, paired with the error it must cause. To cover a new
// check in the loader, add a row here with the rest of the fixture valid, or an earlier check may
// answer first.
TEST(Fixture, EachMistakeIsNamed) {
  struct Case {
    std::string json;
    // Part of the expected message, not the whole: it is searched for, so the loader may put text
    // around it.
    std::string error;
  };
  // The cases run from the outside in: the JSON itself, top-level keys, users, then statements and
  // their parts. Paths in the errors count from zero, so rows[1] is the second row. Some cases
  // test keys that depend on others, such as "rows" without "columns". Type names are stricter
  // than in TypeCodeForSqlType: "INT" is refused here and only "INTEGER" is taken.
  const std::vector<Case> cases = {
      {"", "not valid JSON"},
      {"[1]", "the fixture must be a JSON object"},
      {R"({"user": []})", "unknown key \"user\""},
      {R"({"users": {}})", "users: must be an array"},
      {R"({"users": [{"name": "A"}]})", "users[0]: \"password\" is missing"},
      {R"({"users": [{"name": "", "password": "p"}]})", "users[0].name: must not be empty"},
      {R"({"users": [{"name": 1, "password": "p"}]})", "users[0].name: must be a string"},
      {R"({"auth": "PLAIN"})", "auth: must be \"SCRAMPBKDF2SHA256\" or \"SCRAMSHA256\""},
      {R"({"pbkdf2_rounds": 0})", "pbkdf2_rounds: must be between 1 and 1000000"},
      {R"({"statements": [{}]})", "statements[0]: \"sql\" is missing"},
      {R"({"statements": [{"sql": "S", "colums": []}]})", "statements[0]: unknown key \"colums\""},
      {R"({"statements": [{"sql": "S", "columns": []}]})",
       "statements[0].columns: must be a non-empty array"},
      {R"({"statements": [{"sql": "S", "columns": [{"name": "X", "type": "INT"}]}]})",
       "statements[0].columns[0].type: unknown type \"INT\""},
      {R"({"statements": [{"sql": "S", "rows": [[1]]}]})",
       "statements[0]: \"rows\" needs \"columns\""},
      {R"({"statements": [{"sql": "S", "columns": [{"name": "X", "type": "INTEGER"}],
          "rows": [[1], [1, 2]]}]})",
       "statements[0]: rows[1]: must be an array of 1 values"},
      {R"({"statements": [{"sql": "S", "columns": [{"name": "X", "type": "INTEGER"}],
          "rows": [["x"]]}]})",
       "statements[0]: rows[0][0] (column X): INTEGER takes an integer or a decimal integer "
       "string, got string \"x\""},
      {R"({"statements": [{"sql": "S", "error": {"code": 1}}]})",
       "statements[0].error: \"message\" is missing"},
      {R"({"statements": [{"sql": "S", "error": {"code": "1", "message": "m"}}]})",
       "statements[0].error.code: must be an integer"},
      {R"({"statements": [{"sql": "S", "error_times": 1, "error": {"code": 1, "message": "m"}}]})",
       "statements[0]: \"error_times\" needs both \"error\" and \"columns\""},
      {R"({"statements": [{"sql": "S", "delay_ms": -1}]})",
       "statements[0].delay_ms: must be between 0 and 3600000"},
      {R"({"statements": [{"sql": "S", "fetch_error_after": 1}]})",
       "statements[0]: \"fetch_error_after\" needs \"columns\""},
      {R"({"statements": [{"sql": "S", "fetch_error": {"code": 1, "message": "m"}}]})",
       "statements[0]: \"fetch_error\" needs \"fetch_error_after\""},
      {R"({"statements": [{"sql": "S", "vary": {"X": {"step": 1}}}]})",
       "statements[0]: \"vary\" needs \"columns\""},
      {R"({"statements": [{"sql": "S", "columns": [{"name": "X", "type": "INTEGER"}],
          "vary": {"Y": {"step": 1}}}]})",
       "statements[0].vary.Y: no such column"},
      {R"({"statements": [{"sql": "S", "columns": [{"name": "X", "type": "DECIMAL"}],
          "vary": {"X": {"step": 1}}}]})",
       "statements[0].vary.X: only integer, REAL and DOUBLE columns can vary"},
      {R"({"statements": [{"sql": "S", "columns": [{"name": "X", "type": "INTEGER"}],
          "vary": {"X": {"step": "1"}}}]})",
       "statements[0].vary.X.step: must be a number"},
      {R"({"unknown_statement": "oops"})",
       "unknown_statement: must be an object with \"code\" and \"message\""},
  };
  for (const Case& c : cases) {
    Result<Fixture> f = ParseFixture(c.json);
    // Stops at the first fixture wrongly accepted and prints its JSON, since there is no error
    // message to compare.
    ASSERT_FALSE(f.ok()) << c.json;
    // EXPECT lets the loop go on, so one run shows all the messages that differ.
    EXPECT_NE(f.status().message().find(c.error), std::string::npos)
        << "got: " << f.status().message() << "\nwant: " << c.error;
  }
}

// Loading from disk puts "fixture <path>: " before the error, for a file that cannot be read and
// for one that does not parse. The messages are compared whole here, unlike in the table above.
TEST(Fixture, LoadFixtureNamesTheFile) {
  Result<Fixture> missing = LoadFixture("/nonexistent/fixture.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "fixture /nonexistent/fixture.json: cannot be read");

  // The process id keeps test processes running at the same time from sharing this file.
  const std::string path =
      ::testing::TempDir() + "/bad_fixture_" + std::to_string(::getpid()) + ".json";
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before LoadFixture opens it. A named stream would have to be closed first.
  std::ofstream(path) << R"({"statements": [{"sql": 5}]})";
  Result<Fixture> bad = LoadFixture(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "fixture " + path + ": statements[0].sql: must be a string");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace moltrix::hdbsim
