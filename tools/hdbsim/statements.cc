/*
 * Resolves a statement text to a canned answer, first by exact match in an index over the fixture,
 * then by normalized match against two statements built in the constructor. Execute and Prepare
 * share this lookup, but Execute alone advances the per-entry counters, the only state that
 * changes after construction. The index keys are views of the fixture's own strings, so its
 * statements must stay unmoved and unchanged while the table lives.
 */
#include "statements.h"

#include <nlohmann/json.hpp>

namespace moltrix::hdbsim {
namespace {

// `sql` must already have the form NormalizeBlanksAndCase yields, because Find compares it as it
// stands with normalized text.
Statement BuiltIn(std::string sql, std::string column, SqlType type, const nlohmann::json& rows) {
  Statement st;
  st.sql = std::move(sql);
  Column c;
  c.name = std::move(column);
  c.type = type;
  Result<ResultData> r = EncodeResult({c}, rows);
  if (r.ok()) st.result = std::move(*r);
  return st;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string NormalizeBlanksAndCase(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool pending_blank = false;
  for (char c : sql) {
    if (Blank(c)) {
      // A blank is only owed until the next other character arrives, which drops trailing blanks;
      // while `out` is empty nothing is owed, which drops leading ones.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

StatementTable::StatementTable(const Fixture& fixture)
    : fixture_(fixture),
      executions_(std::make_unique<std::atomic<std::int64_t>[]>(fixture.statements.size())),
      select_one_(BuiltIn("select 1 from dummy", "1", SqlType::kInteger,
                          nlohmann::json::array({nlohmann::json::array({1})}))),
      ping_(BuiltIn("select 'ping' from dummy where 1=0", "'PING'", SqlType::kVarChar,
                    nlohmann::json::array())) {
  for (std::size_t i = 0; i < fixture.statements.size(); ++i) {
    first_entry_.emplace(fixture.statements[i].sql, i);  // keeps the first of duplicates
  }
}

const Statement* StatementTable::Find(std::string_view sql, std::ptrdiff_t& index) const {
  index = -1;
  if (auto it = first_entry_.find(sql); it != first_entry_.end()) {
    index = static_cast<std::ptrdiff_t>(it->second);
    return &fixture_.statements[it->second];
  }
  const std::string normal = NormalizeBlanksAndCase(sql);
  if (normal == select_one_.sql) return &select_one_;
  if (normal == ping_.sql) return &ping_;
  return nullptr;
}

Answer StatementTable::Execute(std::string_view sql) {
  Answer a;
  std::ptrdiff_t index = -1;
  const Statement* st = Find(sql, index);
  if (st == nullptr) {
    a.error = &fixture_.unknown_statement;
    return a;
  }
  a.statement = st;
  if (index >= 0) {
    // fetch_add returns the count before this call: with `error_times` 2, executions 0 and 1 fail
    // and execution 2 gets the result.
    const std::int64_t n = executions_[index].fetch_add(1, std::memory_order_relaxed);
    a.delay_ms = st->delay_ms;
    a.execution = n;
    // A negative `error_times` fails every execution, and so does an entry without a result to
    // fall back on.
    if (st->error && (st->error_times < 0 || n < st->error_times || !st->result)) {
      a.error = &*st->error;
      return a;
    }
  }
  a.kind = st->result ? Answer::Kind::kResult : Answer::Kind::kNoResult;
  return a;
}

Answer StatementTable::Prepare(std::string_view sql) const {
  Answer a;
  std::ptrdiff_t index = -1;
  a.statement = Find(sql, index);
  if (a.statement == nullptr) {
    a.error = &fixture_.unknown_statement;
    return a;
  }
  a.kind = a.statement->result ? Answer::Kind::kResult : Answer::Kind::kNoResult;
  return a;
}

}  // namespace moltrix::hdbsim
