// Writing row values in the wire format a server sends: the counterpart of the client's
// decoders (hdb/values.h), kept with the tests that check those decoders against known
// bytes. The simulator has its own encoders (tools/hdbsim), so a fault in the one does
// not hide the same fault in the other.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "hdb/datetime.h"
#include "hdb/decimal.h"
#include "hdb/metadata.h"
#include "hdb/protocol.h"
#include "hdb/wire.h"

namespace moltrix::hdb {

// Writes the shortest length indicator for n bytes.
void WriteLengthIndicator(std::size_t n, ByteWriter& out);

// The day number (1 = 0001-01-01) of a calendar date, in HANA's calendar: the inverse of
// DateFromDayNumber.
std::int64_t DayNumberFromDate(std::int32_t year, int month, int day);

// The DECIMAL bytes that stand for NULL.
Decimal128 NullDecimal();
// Reads "[-+]digits[.digits][e[-+]digits]" keeping every digit as given ("12.50" keeps
// its exponent -2). Fails on other text, more than 34 significant digits or an exponent
// out of range.
Result<Decimal128> ParseDecimal(std::string_view text);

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
