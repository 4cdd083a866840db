/*
 * Turns the JSON text of a fixture into a Fixture, stopping at the first bad value. LoadFixture
 * reads the file and ParseFixture parses it; ParseDocument then walks the tree and passes each
 * statement to ParseStatement, which reads columns, vary rules and errors and has EncodeResult
 * build the result. `where` carries the JSON path down, such as statements[2].columns[0].type, so
 * that a message names its place. Bad values come back as a Status, while exceptions are caught in
 * ParseFixture alone.
 */
#include "fixture.h"

#include <fstream>
#include <initializer_list>
#include <sstream>

#include <nlohmann/json.hpp>

#include "text.h"

namespace moltrix::hdbsim {
namespace {

using Json = nlohmann::json;

// One hour.
constexpr std::int64_t kMaxDelayMs = 3'600'000;

// `where` is empty for the document itself, whose messages then carry no path.
Status Fail(const std::string& where, const std::string& what) {
  return Status::Error(where.empty() ? what : where + ": " + what);
}

// Refuses keys outside `known` (comments aside).
Status OnlyKeys(const Json& obj, const std::string& where,
                std::initializer_list<std::string_view> known) {
  // A key named "comment" or starting with an underscore is skipped, so an object checked here can
  // carry notes; any other unlisted key fails the load, which catches misspelt options.
  for (const auto& [key, value] : obj.items()) {
    if (key == "comment" || (!key.empty() && key[0] == '_')) continue;
    bool ok = false;
    for (std::string_view k : known) ok = ok || k == key;
    if (!ok) return Fail(where, "unknown key \"" + key + "\"");
  }
  return Status::Ok();
}

// `max` must not be negative, because it is cast to unsigned below. A number written with a
// fraction, such as 5.0, is refused even though it is whole.
Result<std::int64_t> Integer(const Json& v, const std::string& where, std::int64_t min,
                             std::int64_t max) {
  if (!v.is_number_integer()) return Fail(where, "must be an integer");
  // Has to come before the signed conversion, which would wrap: 18446744073709551615 would turn
  // into -1 and pass the range of an error code.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
    return Fail(where, "must be at most " + std::to_string(max));
  }
  const auto n = v.get<std::int64_t>();
  if (n < min || n > max) {
    return Fail(where, "must be between " + std::to_string(min) + " and " + std::to_string(max));
  }
  return n;
}

Result<std::string> Text(const Json& v, const std::string& where) {
  if (!v.is_string()) return Fail(where, "must be a string");
  return v.get<std::string>();
}

Result<SqlError> ParseError(const Json& v, const std::string& where) {
  if (!v.is_object()) return Fail(where, "must be an object with \"code\" and \"message\"");
  if (Status s = OnlyKeys(v, where, {"code", "message", "sql_state"}); !s.ok()) return s;
  // Required keys are tested before use, since indexing a const JSON object with an absent key is
  // undefined behaviour in this library.
  if (!v.contains("code")) return Fail(where, "\"code\" is missing");
  if (!v.contains("message")) return Fail(where, "\"message\" is missing");
  SqlError e;
  Result<std::int64_t> code = Integer(v["code"], where + ".code", INT32_MIN, INT32_MAX);
  if (!code.ok()) return code.status();
  e.code = static_cast<std::int32_t>(*code);
  Result<std::string> message = Text(v["message"], where + ".message");
  if (!message.ok()) return message.status();
  e.message = *message;
  if (v.contains("sql_state")) {
    Result<std::string> state = Text(v["sql_state"], where + ".sql_state");
    if (!state.ok()) return state.status();
    // Counts bytes, not characters. Without the key, `e` keeps the sql_state it was built with.
    if (state->size() != 5) return Fail(where + ".sql_state", "must be 5 characters");
    e.sql_state = *state;
  }
  return e;
}

Result<Column> ParseColumn(const Json& v, const std::string& where) {
  if (!v.is_object()) return Fail(where, "must be an object with \"name\" and \"type\"");
  if (Status s = OnlyKeys(v, where, {"name", "type", "length", "precision", "scale"}); !s.ok()) {
    return s;
  }
  if (!v.contains("name")) return Fail(where, "\"name\" is missing");
  if (!v.contains("type")) return Fail(where, "\"type\" is missing");
  Column c;
  Result<std::string> name = Text(v["name"], where + ".name");
  if (!name.ok()) return name.status();
  // The limit applies to the CESU-8 form, while the column keeps the UTF-8 text. A character
  // beyond U+FFFF takes 6 bytes there instead of 4, so a name of 43 of them is 172 bytes in UTF-8
  // but 258 in CESU-8 and is refused.
  std::string cesu;
  if (!Utf8ToCesu8(*name, cesu) || cesu.size() > 255) {
    return Fail(where + ".name", "must be at most 255 bytes");
  }
  c.name = *name;
  Result<std::string> type = Text(v["type"], where + ".type");
  if (!type.ok()) return type.status();
  std::optional<SqlType> t = ParseSqlType(*type);
  if (!t) return Fail(where + ".type", "unknown type \"" + *type + "\"");
  c.type = *t;
  // Pairs a key with a pointer into `c` and an upper limit, so the loop writes the column
  // directly. An absent key leaves the field's default, and the limits do not depend on the
  // column's type.
  for (auto [key, field, max] :
       {std::tuple{"length", &c.length, 32767}, std::tuple{"precision", &c.precision, 38},
        std::tuple{"scale", &c.scale, 38}}) {
    if (!v.contains(key)) continue;
    Result<std::int64_t> n = Integer(v[key], where + "." + key, 0, max);
    if (!n.ok()) return n.status();
    *field = static_cast<std::int32_t>(*n);
  }
  return c;
}

// "vary": {"COLUMN": {"step": S, "swing": W}, …} for integer, REAL and DOUBLE columns.
Result<std::vector<VaryRule>> ParseVary(const Json& st, const std::vector<Column>& columns,
                                        const std::string& where) {
  std::vector<VaryRule> rules;
  if (!st.contains("vary")) return rules;
  const Json& v = st["vary"];
  const std::string at = where + ".vary";
  if (!v.is_object()) return Fail(at, "must be an object of column names");
  // Keys at this level are column names, so the exemption for comments in OnlyKeys does not apply:
  // a key "comment" must name a column too.
  for (const auto& [name, drift] : v.items()) {
    const std::string here = at + "." + name;
    // The rule keeps the column's index, not its name; if two columns share a name, the first one
    // gets the rule.
    std::size_t i = 0;
    while (i < columns.size() && columns[i].name != name) ++i;
    if (i == columns.size()) return Fail(here, "no such column");
    const SqlType t = columns[i].type;
    if (!IsIntegerType(t) && t != SqlType::kReal && t != SqlType::kDouble) {
      return Fail(here, "only integer, REAL and DOUBLE columns can vary");
    }
    if (!drift.is_object()) return Fail(here, "must be an object with \"step\" and/or \"swing\"");
    if (Status s = OnlyKeys(drift, here, {"step", "swing"}); !s.ok()) return s;
    VaryRule r;
    r.column = i;
    // A missing key leaves the default in `r`, and the rule is added even when both are missing.
    // Whole numbers are accepted as well as fractions.
    for (auto [key, field] : {std::pair{"step", &r.step}, std::pair{"swing", &r.swing}}) {
      if (!drift.contains(key)) continue;
      if (!drift[key].is_number()) return Fail(here + "." + key, "must be a number");
      *field = drift[key].get<double>();
    }
    rules.push_back(r);
  }
  return rules;
}

// Only "sql" is required. The order of the blocks matters: the check for error_times looks at
// st.error, so "error" must be read before it, and a result exists only when "columns" is present.
Result<Statement> ParseStatement(const Json& v, const std::string& where) {
  if (!v.is_object()) return Fail(where, "must be an object");
  if (Status s = OnlyKeys(v, where,
                          {"sql", "columns", "rows", "error", "error_times", "delay_ms",
                           "fetch_error_after", "fetch_error", "vary"});
      !s.ok()) {
    return s;
  }
  Statement st;
  if (!v.contains("sql")) return Fail(where, "\"sql\" is missing");
  Result<std::string> sql = Text(v["sql"], where + ".sql");
  if (!sql.ok()) return sql.status();
  st.sql = *sql;

  const bool has_columns = v.contains("columns");
  if (v.contains("rows") && !has_columns) return Fail(where, "\"rows\" needs \"columns\"");
  if (v.contains("vary") && !has_columns) return Fail(where, "\"vary\" needs \"columns\"");
  if (has_columns) {
    const Json& cols = v["columns"];
    if (!cols.is_array() || cols.empty()) {
      return Fail(where + ".columns", "must be a non-empty array");
    }
    std::vector<Column> columns;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      Result<Column> c = ParseColumn(cols[i], where + ".columns[" + std::to_string(i) + "]");
      if (!c.ok()) return c.status();
      columns.push_back(std::move(*c));
    }
    // Has to run before the columns are moved into EncodeResult, as it looks them up by name.
    Result<std::vector<VaryRule>> vary = ParseVary(v, columns, where);
    if (!vary.ok()) return vary.status();
    // Lets EncodeResult receive a JSON null when "rows" is absent.
    static const Json kNoRows;
    Result<ResultData> result =
        EncodeResult(std::move(columns), v.contains("rows") ? v["rows"] : kNoRows, *vary);
    // Rows are encoded while loading, so a row that EncodeResult refuses fails the whole fixture
    // here and not a later query.
    if (!result.ok()) return result.status().Wrap(where);
    st.result = std::move(*result);
  }
  if (v.contains("error")) {
    Result<SqlError> e = ParseError(v["error"], where + ".error");
    if (!e.ok()) return e.status();
    st.error = *e;
  }
  if (v.contains("error_times")) {
    // Tests the parsed st.error but only the presence of "columns", whose parsing has already
    // succeeded at this point.
    if (!st.error || !has_columns) {
      return Fail(where, "\"error_times\" needs both \"error\" and \"columns\"");
    }
    Result<std::int64_t> n = Integer(v["error_times"], where + ".error_times", 0, INT64_MAX);
    if (!n.ok()) return n.status();
    st.error_times = *n;
  }
  if (v.contains("delay_ms")) {
    Result<std::int64_t> n = Integer(v["delay_ms"], where + ".delay_ms", 0, kMaxDelayMs);
    if (!n.ok()) return n.status();
    st.delay_ms = *n;
  }
  // A fetch error without a point at which to raise it is refused; the reverse is allowed and gets
  // the default error below.
  if (v.contains("fetch_error") && !v.contains("fetch_error_after")) {
    return Fail(where, "\"fetch_error\" needs \"fetch_error_after\"");
  }
  if (v.contains("fetch_error_after")) {
    if (!has_columns) return Fail(where, "\"fetch_error_after\" needs \"columns\"");
    Result<std::int64_t> n =
        Integer(v["fetch_error_after"], where + ".fetch_error_after", 0, INT64_MAX);
    if (!n.ok()) return n.status();
    st.fetch_error_after = *n;
    // Set first, so that fetch_error_after is enough by itself; an explicit fetch_error then
    // replaces it.
    st.fetch_error = DefaultFetchError();
    if (v.contains("fetch_error")) {
      Result<SqlError> e = ParseError(v["fetch_error"], where + ".fetch_error");
      if (!e.ok()) return e.status();
      st.fetch_error = *e;
    }
  }
  return st;
}

Result<Fixture> ParseDocument(const Json& doc) {
  if (!doc.is_object()) return Fail("", "the fixture must be a JSON object");
  if (Status s =
          OnlyKeys(doc, "", {"users", "auth", "pbkdf2_rounds", "statements", "unknown_statement"});
      !s.ok()) {
    return s;
  }
  // Every top-level key is optional, so {} loads as a Fixture with its defaults, and each block
  // below overwrites just its own field.
  Fixture f;
  if (doc.contains("users")) {
    const Json& users = doc["users"];
    if (!users.is_array()) return Fail("users", "must be an array");
    for (std::size_t i = 0; i < users.size(); ++i) {
      const std::string where = "users[" + std::to_string(i) + "]";
      const Json& u = users[i];
      if (!u.is_object()) return Fail(where, "must be an object with \"name\" and \"password\"");
      if (Status s = OnlyKeys(u, where, {"name", "password"}); !s.ok()) return s;
      if (!u.contains("name")) return Fail(where, "\"name\" is missing");
      if (!u.contains("password")) return Fail(where, "\"password\" is missing");
      Result<std::string> name = Text(u["name"], where + ".name");
      if (!name.ok()) return name.status();
      if (name->empty()) return Fail(where + ".name", "must not be empty");
      Result<std::string> password = Text(u["password"], where + ".password");
      if (!password.ok()) return password.status();
      // Users stay in file order, and a repeated name is not refused.
      f.users.push_back({*name, *password});
    }
  }
  if (doc.contains("auth")) {
    Result<std::string> auth = Text(doc["auth"], "auth");
    if (!auth.ok()) return auth.status();
    std::optional<hdb::ScramMethod> m = hdb::ParseScramMethod(*auth);
    if (!m) return Fail("auth", "must be \"SCRAMPBKDF2SHA256\" or \"SCRAMSHA256\"");
    f.auth = *m;
  }
  if (doc.contains("pbkdf2_rounds")) {
    Result<std::int64_t> n =
        Integer(doc["pbkdf2_rounds"], "pbkdf2_rounds", 1, hdb::kMaxPbkdf2Rounds);
    if (!n.ok()) return n.status();
    f.pbkdf2_rounds = static_cast<std::uint32_t>(*n);
  }
  if (doc.contains("statements")) {
    const Json& list = doc["statements"];
    if (!list.is_array()) return Fail("statements", "must be an array");
    f.statements.reserve(list.size());
    // Statements keep their file order, and two with the same sql both stay. The index in the path
    // counts from 0.
    for (std::size_t i = 0; i < list.size(); ++i) {
      Result<Statement> st = ParseStatement(list[i], "statements[" + std::to_string(i) + "]");
      if (!st.ok()) return st.status();
      f.statements.push_back(std::move(*st));
    }
  }
  if (doc.contains("unknown_statement")) {
    Result<SqlError> e = ParseError(doc["unknown_statement"], "unknown_statement");
    if (!e.ok()) return e.status();
    f.unknown_statement = *e;
  }
  return f;
}

}  // namespace

SqlError DefaultFetchError() {
  return {139, "current operation cancelled by request and transaction rolled back", "HY000"};
}

Result<Fixture> ParseFixture(std::string_view text) {
  // Json::exception derives from std::exception, so its handler has to come first. It takes the
  // library's other errors along with syntax errors, under the same prefix; the second handler
  // covers the rest, such as a failed allocation.
  try {
    const Json doc = Json::parse(text);
    return ParseDocument(doc);
  } catch (const Json::exception& e) {
    return Status::Error(std::string("not valid JSON: ") + e.what());
  } catch (const std::exception& e) {
    return Status::Error(std::string("cannot be loaded: ") + e.what());
  }
}

Result<Fixture> LoadFixture(const std::string& path) {
  const std::string prefix = "fixture " + path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error(prefix + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Status::Error(prefix + ": cannot be read");
  // An empty file gets this far as empty text and fails in the parser as invalid JSON. The path is
  // added here because ParseFixture knows only the text.
  Result<Fixture> f = ParseFixture(text.str());
  if (!f.ok()) return f.status().Wrap(prefix);
  return f;
}

}  // namespace moltrix::hdbsim
