// Statement lookup: exact matching, the built-in statements, error_times over threads.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "statements.h"

namespace moltrix::hdbsim {
namespace {

// A parse error is recorded as a failure and an empty Fixture is returned, so the test runs on.
// Callers keep the result in a local declared before the StatementTable, because answers point at
// entries inside it.
Fixture Load(const char* json) {
  Result<Fixture> f = ParseFixture(json);
  EXPECT_TRUE(f.ok()) << f.status().message();
  return f.ok() ? std::move(*f) : Fixture{};
}

TEST(Statements, MatchesByteForByteAndTheFirstEntryWins) {
  const Fixture f = Load(R"({"statements": [
    {"sql": "SELECT A FROM T", "columns": [{"name": "A", "type": "INTEGER"}], "rows": [[1]]},
    {"sql": "SELECT A FROM T", "error": {"code": 1, "message": "second"}},
    {"sql": "select 1 from dummy", "columns": [{"name": "MINE", "type": "INTEGER"}], "rows": [[9]]}
  ]})");
  StatementTable table(f);
  const Answer a = table.Execute("SELECT A FROM T");
  EXPECT_EQ(a.kind, Answer::Kind::kResult);
  // Comparing addresses proves which of the two equal entries answered, and that the table hands
  // out the fixture's own entry rather than a copy.
  EXPECT_EQ(a.statement, &f.statements[0]);
  // One letter case, one trailing blank and one doubled blank: each alone is enough to miss. The
  // fixture sets no unknown_statement, so the miss reports the default code 257.
  for (const char* near : {"select A FROM T", "SELECT A FROM T ", "SELECT  A FROM T"}) {
    const Answer miss = table.Execute(near);
    EXPECT_EQ(miss.kind, Answer::Kind::kError) << near;
    EXPECT_EQ(miss.error->code, 257);
  }
  // A fixture entry takes precedence over the built-in statement it spells.
  EXPECT_EQ(table.Execute("select 1 from dummy").statement, &f.statements[2]);
}

TEST(Statements, BuiltInsIgnoreCaseAndBlankRuns) {
  const Fixture f = Load(R"({"unknown_statement": {"code": 300, "message": "unknown"}})");
  StatementTable table(f);
  for (const char* sql :
       {"select 1 from dummy", "SELECT 1 FROM DUMMY", "  Select\t1\n from   dummy "}) {
    const Answer a = table.Execute(sql);
    ASSERT_EQ(a.kind, Answer::Kind::kResult) << sql;
    EXPECT_EQ(a.statement->result->row_count, 1u);
    EXPECT_EQ(a.statement->result->columns[0].name, "1");
    EXPECT_EQ(a.statement->result->columns[0].type, SqlType::kInteger);
  }
  // Folding case also reaches inside the quotes, so 'ping' and 'PING' are the same statement and
  // the column is named 'PING' for both. The result has its column but no rows.
  for (const char* sql :
       {"SELECT 'ping' FROM DUMMY WHERE 1=0", "select  'PING' from dummy where 1=0"}) {
    const Answer a = table.Execute(sql);
    ASSERT_EQ(a.kind, Answer::Kind::kResult) << sql;
    EXPECT_EQ(a.statement->result->row_count, 0u);
    EXPECT_EQ(a.statement->result->columns[0].name, "'PING'");
    EXPECT_EQ(a.statement->result->columns[0].type, SqlType::kVarChar);
  }
  // Only the amount of blank space may vary. A semicolon, an added condition or a missing blank
  // between words makes the text unknown, and the code then comes from the fixture's
  // unknown_statement.
  for (const char* sql :
       {"select 1 from dummy;", "select 1 from dummy where 1=0", "select1 from dummy"}) {
    const Answer a = table.Execute(sql);
    ASSERT_EQ(a.kind, Answer::Kind::kError) << sql;
    EXPECT_EQ(a.error->code, 300);
  }
}

TEST(Statements, ErrorTimesCountsExecutionsOfAllConnections) {
  const Fixture f = Load(R"({"statements": [
    {"sql": "S", "error_times": 40, "error": {"code": 258, "message": "m"}, "delay_ms": 5,
     "columns": [{"name": "A", "type": "INTEGER"}], "rows": [[1]]},
    {"sql": "E", "error": {"code": 259, "message": "m"}},
    {"sql": "N"}
  ]})");
  StatementTable table(f);
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  // Four threads of 25 calls make 100 executions, of which exactly 40 must fail and 60 succeed. A
  // counter kept per thread would give 100 errors, since no thread reaches 40, and a lost update
  // would give more than 40.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const Answer a = table.Execute("S");
        EXPECT_EQ(a.delay_ms, 5);
        if (a.kind == Answer::Kind::kError) ++errors;
      }
    });
  }
  // Joining first makes the total final before it is read. The next call is execution 101, well
  // past the 40 errors, so it must return the result.
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors.load(), 40);
  EXPECT_EQ(table.Execute("S").kind, Answer::Kind::kResult);
  // Without error_times an error statement always fails; without columns none opens a result.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.Execute("E").error->code, 259);
  EXPECT_EQ(table.Execute("N").kind, Answer::Kind::kNoResult);
}

}  // namespace
}  // namespace moltrix::hdbsim
