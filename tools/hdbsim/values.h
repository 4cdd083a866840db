// Fixture values: one JSON value of a result cell → a typed Cell → the bytes of its
// type code in a RESULTSET part.
//
// ParseCell checks that the JSON value fits the column's SQL type (null for NULL; JSON
// integers or decimal strings for integer types; decimal strings for DECIMAL; numbers
// for REAL/DOUBLE; true/false for BOOLEAN; strings for text; hex strings for VARBINARY;
// ISO 8601 text for dates and times) and fails with a short reason otherwise.
// EncodeCell appends the cell in the result form of a type code, NULL forms included.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/status.h"
#include "calendar.h"
#include "hdb/protocol.h"
#include "hdb/wire.h"
#include "sql_type.h"

namespace moltrix::hdbsim {

// value = (-1)^negative × mantissa × 10^exponent, mantissa < 2^113.
struct Decimal {
  std::uint64_t low = 0;   // mantissa bits 0 … 63
  std::uint64_t high = 0;  // mantissa bits 64 … 112
  std::int32_t exponent = 0;
  bool negative = false;
};

struct Cell {
  bool null = true;
  std::int64_t integer = 0;  // integer types; BOOLEAN as 0/1
  double real = 0;           // REAL, DOUBLE
  Decimal decimal;
  std::string bytes;          // text as CESU-8, binary as raw bytes
  bool numeric_text = false;  // text made of digits only (ALPHANUM's flag)
  DateTime when;              // dates and times
};

// Parses `value` for a column of `type` into `out` (reusing its storage).
Status ParseCell(const nlohmann::json& value, SqlType type, Cell& out);

// Parses decimal text ("12.50", "-3", "1.5e3") into a Decimal.
Result<Decimal> ParseDecimal(std::string_view text);

// Appends the cell as a value of type code `code` (what the column is sent as).
// `alphanum_length` is the ALPHANUM column's declared length (0 … 127).
void EncodeCell(const Cell& cell, hdb::TypeCode code, std::uint8_t alphanum_length,
                hdb::ByteWriter& out);

// Appends a length indicator for n bytes (1, 3 or 5 bytes).
void EncodeLength(std::size_t n, hdb::ByteWriter& out);

}  // namespace moltrix::hdbsim
