// Row values of a RESULTSET part, both directions.
//
// Decoding (client): DecodeCell reads one value of a column from the row data into a
// Cell. A Cell is a small view: numbers and times are held inline, text and binary as a
// view into the row buffer (text still CESU-8 as sent), so decoding allocates nothing.
// Rows have no separators: the column types say where each value ends, so a value that
// cannot be decoded ends the whole result.
//
// Encoding (simulator): EncodeValue writes a Value in a column's wire format, NULL in
// the column type's NULL form. TypeCodeForSqlType maps a HANA SQL type name to the type
// code a server uses at a given data format version.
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
// Writes the shortest length indicator for n bytes.
void WriteLengthIndicator(std::size_t n, ByteWriter& out);

// An owned value for the encoder.
struct Value {
  enum class Kind { kNull, kInteger, kDouble, kBoolean, kText, kBinary, kDecimal, kDateTime };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::string text;  // kText: UTF-8; kBinary: raw bytes; kDecimal: decimal text ("12.50")
  DateTime time;

  static Value Null() { return {}; }
  static Value Integer(std::int64_t v) {
    Value x;
    x.kind = Kind::kInteger;
    x.integer = v;
    return x;
  }
  static Value Double(double v) {
    Value x;
    x.kind = Kind::kDouble;
    x.real = v;
    return x;
  }
  static Value Boolean(bool v) {
    Value x;
    x.kind = Kind::kBoolean;
    x.boolean = v;
    return x;
  }
  static Value Text(std::string v) {
    Value x;
    x.kind = Kind::kText;
    x.text = std::move(v);
    return x;
  }
  static Value Binary(std::string v) {
    Value x;
    x.kind = Kind::kBinary;
    x.text = std::move(v);
    return x;
  }
  static Value Decimal(std::string v) {
    Value x;
    x.kind = Kind::kDecimal;
    x.text = std::move(v);
    return x;
  }
  static Value Time(DateTime t) {
    Value x;
    x.kind = Kind::kDateTime;
    x.time = t;
    return x;
  }
};

// Appends `v` in the wire format of `column.type`. Fails when the value does not fit the
// type (wrong kind, integer out of range, invalid decimal text) or the type cannot be
// encoded (LOBs, fixed types).
Status EncodeValue(const ColumnMetadata& column, const Value& v, ByteWriter& out);

// The type code for a HANA SQL type name (upper case, as in a fixture) at a negotiated
// data format version: new date types and ALPHANUM/SHORTTEXT from version 4, BOOLEAN from
// version 7 (else TINYINT 0/1). nullopt for an unknown name.
std::optional<TypeCode> TypeCodeForSqlType(std::string_view sql_type, int data_format_version);

}  // namespace moltrix::hdb
