// The fixture: who may log in and how each statement is answered.
//
// LoadFixture reads and checks a fixture file (format in tools/hdbsim/README.md) and
// encodes every result set once. Any problem is an error naming the file and what is
// wrong ("fixture tests/x.json: statements[2].rows[0][1] (column N): INTEGER takes …").
// Keys the format does not know are refused (a typo would otherwise go unnoticed),
// except keys starting with "_" or named "comment", which are ignored.
// A Fixture is immutable once loaded and safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "hdb/scram.h"
#include "result_set.h"

namespace moltrix::hdbsim {

struct SqlError {
  std::int32_t code = 0;
  std::string message;
  std::string sql_state = "HY000";
};

struct Statement {
  std::string sql;
  std::optional<SqlError> error;
  // With `error` and a result: how many executions fail before the result is given;
  // -1 = every execution fails.
  std::int64_t error_times = -1;
  std::int64_t delay_ms = 0;
  std::optional<ResultData> result;  // absent: success without a result set
  // Rows the client gets before a fetch fails with fetch_error; -1 = never.
  std::int64_t fetch_error_after = -1;
  SqlError fetch_error;
};

struct User {
  std::string name;
  std::string password;
};

struct Fixture {
  std::vector<User> users;
  hdb::ScramMethod auth = hdb::ScramMethod::kPbkdf2Sha256;
  std::uint32_t pbkdf2_rounds = 15000;
  std::vector<Statement> statements;
  SqlError unknown_statement{257, "sql syntax error", "HY000"};
};

// The error a fetch beyond fetch_error_after gets when the fixture names none.
SqlError DefaultFetchError();

// Parses fixture text; errors carry no file name.
Result<Fixture> ParseFixture(std::string_view json_text);

// Reads and parses a file; errors start with "fixture PATH: ".
Result<Fixture> LoadFixture(const std::string& path);

}  // namespace moltrix::hdbsim
