/*
 * Maps the simulator's SQL types to their names and to the type codes used on the wire. The
 * negotiated data format version is first reduced to one of three encodings, and WireType then
 * picks the code a client of that encoding gets. The predicates at the end group types that differ
 * in name but belong to one family.
 */
#include "sql_type.h"

#include <array>
#include <utility>

namespace moltrix::hdbsim {
namespace {

using hdb::TypeCode;

// Serves both directions, parsing and naming. The size must match the entries: a larger one would
// leave blank entries at the end, and an empty name would then parse as a type.
constexpr std::array<std::pair<std::string_view, SqlType>, 22> kNames{{
    {"TINYINT", SqlType::kTinyInt},
    {"SMALLINT", SqlType::kSmallInt},
    {"INTEGER", SqlType::kInteger},
    {"BIGINT", SqlType::kBigInt},
    {"DECIMAL", SqlType::kDecimal},
    {"REAL", SqlType::kReal},
    {"DOUBLE", SqlType::kDouble},
    {"BOOLEAN", SqlType::kBoolean},
    {"CHAR", SqlType::kChar},
    {"VARCHAR", SqlType::kVarChar},
    {"NCHAR", SqlType::kNChar},
    {"NVARCHAR", SqlType::kNVarChar},
    {"ALPHANUM", SqlType::kAlphanum},
    {"SHORTTEXT", SqlType::kShortText},
    {"VARBINARY", SqlType::kVarBinary},
    {"DATE", SqlType::kDate},
    {"TIME", SqlType::kTime},
    {"TIMESTAMP", SqlType::kTimestamp},
    {"SECONDDATE", SqlType::kSecondDate},
    {"DAYDATE", SqlType::kDayDate},
    {"SECONDTIME", SqlType::kSecondTime},
    {"LONGDATE", SqlType::kLongDate},
}};

}  // namespace

// The comparison is exact, so "integer" in lower case or a name with a length such as "CHAR(10)"
// gives no type.
std::optional<SqlType> ParseSqlType(std::string_view name) {
  for (const auto& [text, type] : kNames) {
    if (text == name) return type;
  }
  return std::nullopt;
}

std::string_view SqlTypeName(SqlType type) {
  for (const auto& [text, t] : kNames) {
    if (t == type) return text;
  }
  return "?";
}

// Versions 4 to 6 give kModern and 7 or more kBoolean; anything lower, zero and negatives
// included, is kLegacy.
Encoding EncodingFor(std::int32_t version) {
  if (version >= 7) return Encoding::kBoolean;
  if (version >= 4) return Encoding::kModern;
  return Encoding::kLegacy;
}

TypeCode WireType(SqlType type, Encoding encoding) {
  // True for kBoolean too, so the newest encoding keeps the modern codes and differs from kModern
  // in the BOOLEAN type alone.
  const bool modern = encoding != Encoding::kLegacy;
  switch (type) {
    case SqlType::kTinyInt:
      return TypeCode::kTinyInt;
    case SqlType::kSmallInt:
      return TypeCode::kSmallInt;
    case SqlType::kInteger:
      return TypeCode::kInteger;
    case SqlType::kBigInt:
      return TypeCode::kBigInt;
    case SqlType::kDecimal:
      return TypeCode::kDecimal;
    case SqlType::kReal:
      return TypeCode::kReal;
    case SqlType::kDouble:
      return TypeCode::kDouble;
    // Clients below version 7 receive booleans as TINYINT.
    case SqlType::kBoolean:
      return encoding == Encoding::kBoolean ? TypeCode::kBoolean : TypeCode::kTinyInt;
    case SqlType::kChar:
      return TypeCode::kChar;
    case SqlType::kVarChar:
      return TypeCode::kVarChar;
    case SqlType::kNChar:
      return TypeCode::kNChar;
    case SqlType::kNVarChar:
      return TypeCode::kNVarChar;
    case SqlType::kAlphanum:
      return modern ? TypeCode::kAlphanum : TypeCode::kNVarChar;
    case SqlType::kShortText:
      return modern ? TypeCode::kShortText : TypeCode::kNVarChar;
    case SqlType::kVarBinary:
      return TypeCode::kVarBinary;
    // DATE and DAYDATE share a code in either encoding, so a client cannot tell them apart; the
    // time and timestamp pairs below behave alike.
    case SqlType::kDate:
    case SqlType::kDayDate:
      return modern ? TypeCode::kDayDate : TypeCode::kDate;
    case SqlType::kTime:
    case SqlType::kSecondTime:
      return modern ? TypeCode::kSecondTime : TypeCode::kTime;
    case SqlType::kTimestamp:
    case SqlType::kLongDate:
      return modern ? TypeCode::kLongDate : TypeCode::kTimestamp;
    // In the legacy encoding this falls together with TIMESTAMP, while modern clients get a code
    // of its own.
    case SqlType::kSecondDate:
      return modern ? TypeCode::kSecondDate : TypeCode::kTimestamp;
  }
  // Reached only for a value outside the cases above.
  return TypeCode::kNVarChar;
}

bool IsIntegerType(SqlType t) {
  return t == SqlType::kTinyInt || t == SqlType::kSmallInt || t == SqlType::kInteger ||
         t == SqlType::kBigInt;
}
bool IsTextType(SqlType t) {
  return t == SqlType::kChar || t == SqlType::kVarChar || t == SqlType::kNChar ||
         t == SqlType::kNVarChar || t == SqlType::kAlphanum || t == SqlType::kShortText;
}
bool IsDateType(SqlType t) { return t == SqlType::kDate || t == SqlType::kDayDate; }
bool IsTimeType(SqlType t) { return t == SqlType::kTime || t == SqlType::kSecondTime; }
bool IsTimestampType(SqlType t) {
  return t == SqlType::kTimestamp || t == SqlType::kSecondDate || t == SqlType::kLongDate;
}

}  // namespace moltrix::hdbsim
