/*
 * Classifies and names column types and decodes row values by type. DecodeCell picks the wire
 * format from the column's type, takes that value's bytes from the reader and fills the Cell; the
 * small helpers turn packed dates and counts into broken-down time. Each call must consume
 * precisely its own value, because the next column starts where it stops. NULL is a successful
 * read that leaves the kind at kNull, while bad data fails the reader.
 */
#include "hdb/values.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "hdb/cesu8.h"
#include "hdb/decimal.h"

namespace moltrix::hdb {
namespace {

// Needs 0 <= s < 86400 for a valid clock time: 3725 gives 01:02:05. The date and the nanoseconds
// are left as they were.
void SetSecondsOfDay(std::int64_t s, DateTime& t) {
  t.hour = static_cast<std::uint8_t>(s / 3600);
  t.minute = static_cast<std::uint8_t>(s / 60 % 60);
  t.second = static_cast<std::uint8_t>(s % 60);
}

// A count of seconds since 0001-01-01 00:00:00 (HANA's calendar) into broken-down time.
void SetFromSeconds(std::int64_t seconds, std::uint32_t ns, DateTime& t) {
  // Day numbers start at 1, so second 0 falls on day 1 and second 86400 on day 2 at 00:00:00.
  // `seconds` must not be negative, as / and % round towards zero.
  DateFromDayNumber(seconds / kSecondsPerDay + 1, t);
  SetSecondsOfDay(seconds % kSecondsPerDay, t);
  t.nanosecond = ns;
}

// The top bit of the year word marks a value as present. The year is the low 14 bits and the month
// counts from 0: year word 0x87E8 with month byte 1 is February 2024. All four bytes are taken
// before the NULL test, so the reader stays in step either way.
bool DecodeLegacyDate(ByteReader& in, DateTime& t, bool& null) {
  std::uint16_t year = in.U16();
  std::uint8_t month = in.U8();
  std::uint8_t day = in.U8();
  null = (year & 0x8000) == 0;
  if (null) return in.ok();
  t.year = year & 0x3FFF;
  // A month byte of 255 wraps to 0 here and is refused by the range check below.
  t.month = static_cast<std::uint8_t>(month + 1);
  t.day = day;
  return in.ok() && t.month >= 1 && t.month <= 12 && day >= 1 && day <= 31;
}

// The hour byte's top bit marks a value as present. The last field holds seconds and milliseconds
// together: 45678 becomes 45 s and 678000000 ns. Sixteen bits reach 65535, hence the check against
// 60000.
bool DecodeLegacyTime(ByteReader& in, DateTime& t, bool& null) {
  std::uint8_t hour = in.U8();
  std::uint8_t minute = in.U8();
  std::uint16_t ms = in.U16();
  null = (hour & 0x80) == 0;
  if (null) return in.ok();
  t.hour = hour & 0x7F;
  t.minute = minute;
  t.second = static_cast<std::uint8_t>(ms / 1000);
  t.nanosecond = static_cast<std::uint32_t>(ms % 1000) * 1000000u;
  return in.ok() && t.hour < 24 && minute < 60 && ms < 60000;
}

}  // namespace

bool IsLobType(TypeCode t) {
  return t == TypeCode::kClob || t == TypeCode::kNClob || t == TypeCode::kBlob ||
         t == TypeCode::kText || t == TypeCode::kBinText;
}

bool IsTextType(TypeCode t) {
  switch (t) {
    case TypeCode::kChar:
    case TypeCode::kVarChar:
    case TypeCode::kNChar:
    case TypeCode::kNVarChar:
    case TypeCode::kString:
    case TypeCode::kNString:
    case TypeCode::kShortText:
    case TypeCode::kAlphanum:
      return true;
    default:
      return false;
  }
}

bool IsBinaryType(TypeCode t) {
  return t == TypeCode::kBinary || t == TypeCode::kVarBinary || t == TypeCode::kBString ||
         t == TypeCode::kStGeometry || t == TypeCode::kStPoint;
}

// Must agree with the cases of DecodeCell: a type listed here but not handled there would fail the
// result at its first value. Both leave text, binary and LOB types to the class tests in their
// default branch.
bool IsDecodableType(TypeCode t) {
  switch (t) {
    case TypeCode::kTinyInt:
    case TypeCode::kSmallInt:
    case TypeCode::kInteger:
    case TypeCode::kBigInt:
    case TypeCode::kDecimal:
    case TypeCode::kReal:
    case TypeCode::kDouble:
    case TypeCode::kBoolean:
    case TypeCode::kDate:
    case TypeCode::kTime:
    case TypeCode::kTimestamp:
    case TypeCode::kDayDate:
    case TypeCode::kSecondTime:
    case TypeCode::kSecondDate:
    case TypeCode::kLongDate:
    case TypeCode::kFixed8:
    case TypeCode::kFixed12:
    case TypeCode::kFixed16:
      return true;
    default:
      return IsTextType(t) || IsBinaryType(t) || IsLobType(t);
  }
}

std::string TypeName(TypeCode t) {
  switch (t) {
    case TypeCode::kTinyInt:
      return "TINYINT";
    case TypeCode::kSmallInt:
      return "SMALLINT";
    case TypeCode::kInteger:
      return "INTEGER";
    case TypeCode::kBigInt:
      return "BIGINT";
    case TypeCode::kDecimal:
      return "DECIMAL";
    case TypeCode::kReal:
      return "REAL";
    case TypeCode::kDouble:
      return "DOUBLE";
    case TypeCode::kChar:
      return "CHAR";
    case TypeCode::kVarChar:
      return "VARCHAR";
    case TypeCode::kNChar:
      return "NCHAR";
    case TypeCode::kNVarChar:
      return "NVARCHAR";
    case TypeCode::kBinary:
      return "BINARY";
    case TypeCode::kVarBinary:
      return "VARBINARY";
    case TypeCode::kDate:
      return "DATE";
    case TypeCode::kTime:
      return "TIME";
    case TypeCode::kTimestamp:
      return "TIMESTAMP";
    case TypeCode::kClob:
      return "CLOB";
    case TypeCode::kNClob:
      return "NCLOB";
    case TypeCode::kBlob:
      return "BLOB";
    case TypeCode::kBoolean:
      return "BOOLEAN";
    case TypeCode::kString:
      return "STRING";
    case TypeCode::kNString:
      return "NSTRING";
    case TypeCode::kBString:
      return "BSTRING";
    case TypeCode::kText:
      return "TEXT";
    case TypeCode::kShortText:
      return "SHORTTEXT";
    case TypeCode::kBinText:
      return "BINTEXT";
    case TypeCode::kAlphanum:
      return "ALPHANUM";
    case TypeCode::kLongDate:
      return "LONGDATE";
    case TypeCode::kSecondDate:
      return "SECONDDATE";
    case TypeCode::kDayDate:
      return "DAYDATE";
    case TypeCode::kSecondTime:
      return "SECONDTIME";
    case TypeCode::kStGeometry:
      return "ST_GEOMETRY";
    case TypeCode::kStPoint:
      return "ST_POINT";
    case TypeCode::kFixed8:
      return "FIXED8";
    case TypeCode::kFixed12:
      return "FIXED12";
    case TypeCode::kFixed16:
      return "FIXED16";
    default: {
      // Large enough for any code: 12 characters of text, at most 8 hex digits and the terminator.
      char buf[24];
      std::snprintf(buf, sizeof buf, "type code 0x%02x", static_cast<unsigned>(t));
      return buf;
    }
  }
}

// A length up to 245 is the byte itself; 300 arrives as 0xF6 and then a 16-bit 300. Invalid forms
// return 0, not nullopt, so callers must check in.ok() before taking the result as a length.
std::optional<std::size_t> ReadLengthIndicator(ByteReader& in) {
  std::uint8_t b = in.U8();
  if (b <= 245) return b;
  if (b == 0xFF) return std::nullopt;
  // Stays -1 for the bytes 0xF8 to 0xFE, which then fail by the same test as a negative length.
  std::int64_t n = -1;
  if (b == 0xF6) n = in.I16();
  if (b == 0xF7) n = in.I32();
  if (n < 0) {
    in.Fail();
    return std::size_t{0};
  }
  return static_cast<std::size_t>(n);
}

bool DecodeCell(ByteReader& in, const ColumnMetadata& column, int data_format_version, Cell& out) {
  // NULL paths below just return true and rely on this. Fields other than the kind and `partial`
  // may keep values from an earlier use of `out`, so they mean something only as far as the kind
  // says.
  out.kind = CellKind::kNull;
  out.partial = false;
  const TypeCode t = column.type;
  switch (t) {
    case TypeCode::kTinyInt:
    case TypeCode::kSmallInt:
    case TypeCode::kInteger:
    case TypeCode::kBigInt: {
      // A NULL integer is this one byte alone; no value bytes follow it.
      if (in.U8() == 0) return in.ok();
      out.kind = CellKind::kInteger;
      if (t == TypeCode::kTinyInt) out.integer = in.U8();
      if (t == TypeCode::kSmallInt) out.integer = in.I16();
      if (t == TypeCode::kInteger) out.integer = in.I32();
      if (t == TypeCode::kBigInt) out.integer = in.I64();
      return in.ok();
    }
    case TypeCode::kReal: {
      auto b = in.Bytes(4);
      if (!in.ok()) return false;
      // REAL has no indicator byte: its four bytes are present even for NULL, so they are taken
      // first and then compared with the all-ones pattern.
      if (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) return true;
      ByteReader r(b);
      out.kind = CellKind::kReal;
      out.real = r.F32();
      return true;
    }
    case TypeCode::kDouble: {
      auto b = in.Bytes(8);
      if (!in.ok()) return false;
      bool null = true;
      for (auto c : b) null = null && c == 0xFF;
      if (null) return true;
      ByteReader r(b);
      out.kind = CellKind::kDouble;
      out.real = r.F64();
      return true;
    }
    case TypeCode::kBoolean: {
      std::uint8_t b = in.U8();
      if (b == 1) return in.ok();
      out.kind = CellKind::kBoolean;
      out.boolean = b != 0;
      return in.ok();
    }
    case TypeCode::kDecimal: {
      out.bytes = in.Bytes(16);
      if (!in.ok()) return false;
      if (!IsNullDecimal(out.bytes)) out.kind = CellKind::kDecimal;
      return true;
    }
    case TypeCode::kFixed8:
    case TypeCode::kFixed12:
    case TypeCode::kFixed16: {
      // As with integers, NULL ends after the indicator. The bytes stay an unscaled integer, and
      // the column's `fraction` says where the point goes.
      if (in.U8() == 0) return in.ok();
      std::size_t n = t == TypeCode::kFixed8 ? 8 : t == TypeCode::kFixed12 ? 12 : 16;
      out.bytes = in.Bytes(n);
      out.kind = CellKind::kFixed;
      out.fraction = column.fraction;
      return in.ok();
    }
    case TypeCode::kDate:
    case TypeCode::kTime:
    case TypeCode::kTimestamp: {
      out.time = DateTime{};
      bool null = false, ok = true;
      if (t != TypeCode::kTime) ok = DecodeLegacyDate(in, out.time, null);
      // A timestamp is a legacy date followed by a legacy time, and the time is read even when the
      // date is NULL, since its bytes are there regardless. A NULL time with a valid date keeps
      // the default time of day set by the reset above.
      if (t == TypeCode::kTimestamp) {
        bool time_null = false;
        DateTime clock;
        ok = DecodeLegacyTime(in, clock, time_null) && ok;
        if (!time_null) {
          out.time.hour = clock.hour;
          out.time.minute = clock.minute;
          out.time.second = clock.second;
          out.time.nanosecond = clock.nanosecond;
        }
      } else if (t == TypeCode::kTime) {
        ok = DecodeLegacyTime(in, out.time, null);
      }
      if (!in.ok()) return false;
      // Tested before `ok`, so a NULL date makes the whole timestamp NULL even if its time half is
      // out of range.
      if (null) return true;
      if (!ok) {
        in.Fail();
        return false;
      }
      out.kind = CellKind::kDateTime;
      return true;
    }
    case TypeCode::kDayDate: {
      std::int32_t v = in.I32();
      if (!in.ok()) return false;
      // Both 0 and the special value mean NULL. Real days count from 1, the numbering
      // DateFromDayNumber takes, so no offset is needed.
      if (v == kDayDateNull || v == 0) return true;
      if (v < 0 || v > kDayDateNull) break;
      out.time = DateTime{};
      DateFromDayNumber(v, out.time);
      out.kind = CellKind::kDateTime;
      return true;
    }
    case TypeCode::kSecondTime: {
      std::int32_t v = in.I32();
      if (!in.ok()) return false;
      // The NULL value 86402 lies above the accepted range, so it has to be tested before the
      // range check.
      if (v == kSecondTimeNull || v == 0) return true;
      if (v < 0 || v > kSecondsPerDay) break;
      out.time = DateTime{};
      // Stored values are one more than the second of the day: 1 is 00:00:00 and 86400 is
      // 23:59:59.
      SetSecondsOfDay(v - 1, out.time);
      out.kind = CellKind::kDateTime;
      return true;
    }
    case TypeCode::kSecondDate: {
      std::int64_t v = in.I64();
      if (!in.ok()) return false;
      if (v == kSecondDateNull || v == 0) return true;
      if (v < 0 || v > kSecondDateNull) break;
      // Also stored plus one: 86401 is second 86400, the start of day 2. The largest value below
      // the NULL one, 315538070400, lands on day 3652061 at 23:59:59, the day before kDayDateNull.
      SetFromSeconds(v - 1, 0, out.time);
      out.kind = CellKind::kDateTime;
      return true;
    }
    case TypeCode::kLongDate: {
      std::int64_t v = in.I64();
      if (!in.ok()) return false;
      if (v == kLongDateNull || v == 0) return true;
      if (v < 0 || v > kLongDateNull) break;
      std::int64_t units = v - 1;  // 100-ns units since 0001-01-01
      // Ten million units make a second: a stored 10000002 is 10000001 units, so 1 second and 100
      // ns.
      SetFromSeconds(units / 10000000, static_cast<std::uint32_t>(units % 10000000) * 100u,
                     out.time);
      out.kind = CellKind::kDateTime;
      return true;
    }
    default:
      if (IsTextType(t) || IsBinaryType(t)) {
        std::optional<std::size_t> n = ReadLengthIndicator(in);
        if (!in.ok()) return false;
        // Only the 0xFF indicator is NULL; a zero length goes on to give an empty text or binary
        // value.
        if (!n) return true;
        out.bytes = in.Bytes(*n);
        if (!in.ok()) return false;
        // The empty check matters because subspan(1) on an empty span is undefined.
        if (t == TypeCode::kAlphanum && data_format_version > 1 && !out.bytes.empty()) {
          out.bytes = out.bytes.subspan(1);  // the numeric/length indicator byte
        }
        out.kind = IsTextType(t) ? CellKind::kText : CellKind::kBinary;
        return true;
      }
      if (IsLobType(t)) {
        in.U8();  // type
        std::uint8_t options = in.U8();
        if (!in.ok()) return false;
        // A NULL LOB consists of these two bytes only; the lengths, locator and chunk are absent.
        if (options & 0x01) return true;  // NULL
        in.Skip(2);
        in.I64();  // length in characters
        std::int64_t byte_length = in.I64();
        in.Skip(8);  // locator id
        std::int32_t chunk = in.I32();
        // A negative chunk size fails the reader and asks for 0 bytes, as casting it to size_t
        // would give a huge length.
        if (chunk < 0) in.Fail();
        out.bytes = in.Bytes(static_cast<std::size_t>(chunk < 0 ? 0 : chunk));
        if (!in.ok()) return false;
        // Complete only if option bit 0x04 is set and the chunk covers the full byte length: 1024
        // bytes of a 5000-byte LOB are partial whatever the bit says.
        out.partial = (options & 0x04) == 0 || byte_length > chunk;
        out.kind = t == TypeCode::kBlob ? CellKind::kBinary : CellKind::kText;
        return true;
      }
      break;
  }
  // Reached by undecodable types and by counts outside their range. Failing the reader stops the
  // caller from reading on at an unknown position.
  in.Fail();
  return false;
}

}  // namespace moltrix::hdb
