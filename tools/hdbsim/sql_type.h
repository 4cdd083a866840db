// The SQL column types a fixture may use, and how each one goes on the wire.
//
// A fixture names a column's HANA SQL type; what type code the simulator puts into the
// result metadata depends on the data format version negotiated at login: clients that
// announce an old version get the legacy date/time codes, TINYINT for BOOLEAN and
// NVARCHAR for ALPHANUM/SHORTTEXT; newer clients get the dedicated codes. Pure
// functions over constants; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "hdb/protocol.h"

namespace moltrix::hdbsim {

enum class SqlType : std::uint8_t {
  kTinyInt,
  kSmallInt,
  kInteger,
  kBigInt,
  kDecimal,
  kReal,
  kDouble,
  kBoolean,
  kChar,
  kVarChar,
  kNChar,
  kNVarChar,
  kAlphanum,
  kShortText,
  kVarBinary,
  kDate,
  kTime,
  kTimestamp,
  kSecondDate,
  kDayDate,
  kSecondTime,
  kLongDate,
};

// "TINYINT" → kTinyInt, … ; exact upper-case names only.
std::optional<SqlType> ParseSqlType(std::string_view name);
std::string_view SqlTypeName(SqlType type);

// The data format versions the simulator tells apart. Every version maps to one of
// these three encodings of the result columns.
enum class Encoding : std::uint8_t {
  kLegacy = 0,   // version < 4: DATE/TIME/TIMESTAMP codes, BOOLEAN as TINYINT
  kModern = 1,   // 4 <= version < 7: DAYDATE/SECONDTIME/SECONDDATE/LONGDATE, ALPHANUM, SHORTTEXT
  kBoolean = 2,  // version >= 7: as kModern plus the BOOLEAN code
};
inline constexpr int kEncodingCount = 3;

// The highest data format version the simulator implements; a client asking for more
// gets this one.
inline constexpr std::int32_t kMaxDataFormatVersion = 8;

Encoding EncodingFor(std::int32_t data_format_version);

// The type code a column of `type` is sent with under `encoding`.
hdb::TypeCode WireType(SqlType type, Encoding encoding);

// Broad families, for parsing fixture values.
bool IsIntegerType(SqlType type);    // TINYINT … BIGINT
bool IsTextType(SqlType type);       // CHAR … SHORTTEXT
bool IsDateType(SqlType type);       // DATE, DAYDATE
bool IsTimeType(SqlType type);       // TIME, SECONDTIME
bool IsTimestampType(SqlType type);  // TIMESTAMP, SECONDDATE, LONGDATE

}  // namespace moltrix::hdbsim
