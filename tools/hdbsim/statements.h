// Which answer a statement text gets.
//
// The first fixture entry whose text equals the statement byte for byte answers it. A
// text no entry matches is checked against the two built-in statements, compared with
// letters folded to lower case and runs of blanks (space, tab, CR, LF) read as one
// blank, leading and trailing blanks ignored:
//   select 1 from dummy                   → one INTEGER column "1", one row: 1
//   select 'ping' from dummy where 1=0    → one VARCHAR column "'PING'", no rows
// Anything else gets the fixture's unknown-statement error.
//
// An entry with `error_times` fails its first N executions, counted over the whole run
// by all connections together. Thread-safe: Execute may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fixture.h"

namespace moltrix::hdbsim {

struct Answer {
  enum class Kind { kError, kResult, kNoResult };
  Kind kind = Kind::kError;
  const SqlError* error = nullptr;       // kError
  const Statement* statement = nullptr;  // kResult and kNoResult; for kError when it came
                                         // from an entry (delay applies), else nullptr
  std::int64_t delay_ms = 0;
  std::int64_t execution = 0;  // how many executions of the entry came before this one
};

class StatementTable {
 public:
  // `fixture` must outlive the table.
  explicit StatementTable(const Fixture& fixture);
  StatementTable(const StatementTable&) = delete;
  StatementTable& operator=(const StatementTable&) = delete;

  // Looks the text up and counts the execution.
  Answer Execute(std::string_view sql);
  // Looks the text up as a PREPARE does: nothing is counted and no delay applies. The
  // answer is kError only for a text that no entry matches (the unknown-statement
  // error); an entry with `error` is kResult or kNoResult by its `columns`, as it fails
  // only when executed.
  Answer Prepare(std::string_view sql) const;

 private:
  // The entry or built-in statement for the text (nullptr: none); `index` is the
  // entry's position in the fixture, or -1 for a built-in.
  const Statement* Find(std::string_view sql, std::ptrdiff_t& index) const;

  const Fixture& fixture_;
  std::unordered_map<std::string_view, std::size_t> first_entry_;
  std::unique_ptr<std::atomic<std::int64_t>[]> executions_;
  Statement select_one_;
  Statement ping_;
};

// Lower-case letters, one blank per run of blanks, no blanks at either end.
std::string NormalizeBlanksAndCase(std::string_view sql);

}  // namespace moltrix::hdbsim
