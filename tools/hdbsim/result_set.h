// A statement's result, encoded once when the fixture is loaded.
//
// For each of the three column encodings (see sql_type.h) that differ in type codes, the
// RESULTSETMETADATA part and all rows are encoded up front; encodings with the same type
// codes share one copy. A reply then copies a contiguous byte range of rows, so sending
// a batch costs no allocation or encoding per row. Immutable after EncodeResult; safe to
// share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/status.h"
#include "hdb/protocol.h"
#include "sql_type.h"

namespace moltrix::hdbsim {

struct Column {
  std::string name;  // UTF-8, at most 255 bytes once encoded
  SqlType type = SqlType::kInteger;
  // Optional metadata overrides; -1 = derived from the type and the values.
  std::int32_t length = -1;     // characters / bytes; ALPHANUM: its declared length
  std::int32_t precision = -1;  // DECIMAL
  std::int32_t scale = -1;      // DECIMAL
};

// A column whose values drift from execution to execution (the fixture's "vary"): on
// the k-th execution (k = 0, 1, …) a value v is sent as v + k × step, plus swing on odd
// k. Integer results saturate at the type's range.
struct VaryRule {
  std::size_t column = 0;
  double step = 0;
  double swing = 0;
};

// Where a drifting value sits in the encoded rows.
struct VaryPoint {
  std::size_t offset = 0;  // first byte of the value (after an integer's indicator byte)
  hdb::TypeCode code = hdb::TypeCode::kInteger;
  const VaryRule* rule = nullptr;
  std::int64_t integer = 0;  // the fixture's value
  double real = 0;
};

struct EncodedRows {
  std::vector<std::uint8_t> metadata;  // the RESULTSETMETADATA part's data
  std::vector<std::uint8_t> data;      // every row, one after another
  std::vector<std::size_t> row_end;    // row_end[i]: offset just past row i in `data`
  std::vector<VaryPoint> vary;         // empty unless the statement has "vary"

  std::size_t RowStart(std::size_t row) const { return row == 0 ? 0 : row_end[row - 1]; }
};

struct ResultData {
  std::vector<Column> columns;
  std::size_t row_count = 0;
  std::array<std::shared_ptr<const EncodedRows>, kEncodingCount> encodings;
  // Held by pointer so VaryPoint::rule stays valid when the ResultData moves.
  std::shared_ptr<const std::vector<VaryRule>> vary;

  const EncodedRows& For(Encoding e) const { return *encodings[static_cast<int>(e)]; }
  // The rows as the execution with that number sends them: the shared encoding, or a
  // drifted copy when the statement varies.
  std::shared_ptr<const EncodedRows> ForExecution(Encoding e, std::int64_t execution) const;
};

// Encodes `rows` (a JSON array of arrays, one value per column; may be null = no rows).
// Errors name the row and column: "rows[3][1]: BIGINT takes …". Vary rules must name
// integer, REAL or DOUBLE columns.
Result<ResultData> EncodeResult(std::vector<Column> columns, const nlohmann::json& rows,
                                std::vector<VaryRule> vary = {});

}  // namespace moltrix::hdbsim
