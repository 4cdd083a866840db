// Row values of a RESULTSET part as the client reads them.
//
// DecodeCell reads one value of a column from the row data into a
// Cell. A Cell is a small view: numbers and times are held inline, text and binary as a
// view into the row buffer (text still CESU-8 as sent), so decoding allocates nothing.
// Rows have no separators: the column types say where each value ends, so a value that
// cannot be decoded ends the whole result.
//
// Wire formats: integers behind a 1-byte NULL indicator (0 = NULL); REAL/DOUBLE with
// all-ones NULL; BOOLEAN 0 false / 2 true / 1 NULL; DECIMAL 16 bytes (decimal.h);
// character and binary types behind a length indicator (0..245, 0xF6 + i16, 0xF7 + i32,
// 0xFF NULL); ALPHANUM with one indicator byte inside the length; legacy DATE/TIME/
// TIMESTAMP with a NULL bit; DAYDATE/SECONDTIME/SECONDDATE/LONGDATE as counts with a
// special NULL value; LOBs as a descriptor with their first chunk.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "hdb/datetime.h"
#include "hdb/metadata.h"
#include "hdb/protocol.h"
#include "hdb/wire.h"

namespace moltrix::hdb {

enum class CellKind : std::uint8_t {
  kNull,
  kInteger,   // integer
  kDouble,    // real (DOUBLE)
  kReal,      // real (REAL, a float widened to double)
  kBoolean,   // boolean
  kText,      // bytes: CESU-8 text
  kBinary,    // bytes: raw
  kDecimal,   // bytes: 16-byte DECIMAL
  kFixed,     // bytes: FIXED8/12/16 integer, `fraction` digits after the point
  kDateTime,  // time
};

struct Cell {
  CellKind kind = CellKind::kNull;
  bool boolean = false;
  bool partial = false;  // a LOB of which the reply carried only the first part
  std::int16_t fraction = 0;
  std::int64_t integer = 0;
  double real = 0;
  std::span<const std::uint8_t> bytes;
  DateTime time;

  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// The values that stand for NULL in the date and time count types.
inline constexpr std::int32_t kDayDateNull = 3652062;
inline constexpr std::int32_t kSecondTimeNull = 86402;
inline constexpr std::int64_t kSecondDateNull = 315538070401LL;
inline constexpr std::int64_t kLongDateNull = 3155380704000000001LL;
inline constexpr std::int64_t kSecondsPerDay = 86400;

// Type classes: character types (CESU-8 text behind a length indicator), binary types
// (raw bytes behind a length indicator) and LOBs (a descriptor and a first chunk).
bool IsTextType(TypeCode type);
bool IsBinaryType(TypeCode type);
bool IsLobType(TypeCode type);

// Whether DecodeCell can read columns of this type.
bool IsDecodableType(TypeCode type);
// "INTEGER", "NVARCHAR", ... or "type code 0x2a" for an unknown code.
std::string TypeName(TypeCode type);

// Reads the next value of a column of `column`'s type. Returns false (and leaves the
// reader failed) on truncated or invalid data or an undecodable type.
// `data_format_version` is the one the server granted at login (ALPHANUM carries its
// indicator byte from version 2 on).
bool DecodeCell(ByteReader& in, const ColumnMetadata& column, int data_format_version, Cell& out);

// Reads a length indicator; nullopt for NULL (0xFF). Fails the reader on an invalid form.
std::optional<std::size_t> ReadLengthIndicator(ByteReader& in);

}  // namespace moltrix::hdb
