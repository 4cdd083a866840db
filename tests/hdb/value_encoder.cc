/*
 * Turns test values into the bytes a server would send for one column, choosing the layout from
 * the column's type code. TypeCodeForSqlType picks that code from a type name and data format
 * version, and EncodeValue then appends one value per call, so a row is built by calling it column
 * by column on the same writer. Dates go through DayNumberFromDate, decimals through ParseDecimal,
 * and text or binary through WriteLengthIndicator. No state is kept between calls; the caller's
 * ByteWriter is all that changes.
 */
#include "value_encoder.h"

#include <cmath>
#include <limits>

#include "hdb/cesu8.h"
#include "hdb/values.h"

namespace moltrix::hdb {
namespace {

// __extension__ keeps GCC and Clang from warning about this non-standard type in pedantic builds.
__extension__ typedef unsigned __int128 U128;

// Makes 0001-01-01 day 1: the formula below gives that date JDN 1721424.
constexpr std::int64_t kJdnOffset = 1721423;  // DAYDATE = JDN - kJdnOffset

}  // namespace

// A first byte up to 245 is the length itself. Larger first bytes are markers, so 246 bytes
// already need 0xF6 and a two-byte length. EncodeValue uses 0xFF in the same place for NULL.
void WriteLengthIndicator(std::size_t n, ByteWriter& out) {
  if (n <= 245) {
    out.U8(static_cast<std::uint8_t>(n));
  } else if (n <= 32767) {
    out.U8(0xF6);
    out.I16(static_cast<std::int16_t>(n));
  } else {
    out.U8(0xF7);
    out.I32(static_cast<std::int32_t>(n));
  }
}

std::int64_t DayNumberFromDate(std::int32_t year, int month, int day) {
  // Counts years from March, so that a leap day falls at the end of the year: a is 1 for January
  // and February, which move to the previous year as months 10 and 11. The 4800 keeps y positive
  // for ordinary dates, where integer division rounds down.
  std::int64_t a = (14 - month) / 12;
  std::int64_t y = static_cast<std::int64_t>(year) + 4800 - a;
  std::int64_t m = month + 12 * a - 3;
  // The Julian calendar applies up to 1582-10-04 and the Gregorian from 1582-10-15. The two
  // constants below join them without a gap: those dates become days 577737 and 577738.
  bool gregorian = year > 1582 || (year == 1582 && (month > 10 || (month == 10 && day >= 15)));
  std::int64_t jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4;
  jdn += gregorian ? -y / 100 + y / 400 - 32045 : -32083;
  return jdn - kJdnOffset;
}

Decimal128 NullDecimal() {
  Decimal128 b{};
  // In the layout ParseDecimal builds, this is an exponent field of 0x3800, above its limit of
  // 0x2FFF, so no parsed number can equal NULL.
  b[15] = 0x70;
  return b;
}

Result<Decimal128> ParseDecimal(std::string_view s) {
  auto bad = [&] { return Status::Error("invalid decimal \"" + std::string(s) + "\""); };
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  U128 mantissa = 0;
  int digits = 0, exponent = 0;
  bool any = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    // Leading zeros are not significant: "0.0012" counts two digits. Trailing zeros do count.
    if (mantissa != 0 || c != '0') ++digits;
    // Checked before the digit is added. The largest 34-digit number is below 2^113, so the
    // mantissa cannot run into the exponent bits.
    if (digits > kDecimalMaxDigits) return bad();
    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
    // The scale comes from the digits written, zeros included: "12.50" gives mantissa 1250 and
    // exponent -2, while "12.5" gives 125 and -1.
    if (point) --exponent;
  }
  if (!any) return bad();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) eneg = s[i++] == '-';
    int e = 0;
    bool edig = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      e = e * 10 + (s[i] - '0');
      edig = true;
      // Stops e from overflowing on a long run of digits. The real range check comes later, once
      // the digits after the point have been counted in.
      if (e > 100000) return bad();
    }
    if (!edig) return bad();
    exponent += eneg ? -e : e;
  }
  // Catches whatever stopped the loops early, such as a second point in "1.2.3" or a trailing
  // space.
  if (i != s.size()) return bad();
  int biased = exponent + kDecimalExponentBias;
  if (biased < 0 || biased > 0x2FFF) return bad();
  // Mantissa in bits 0 to 112, biased exponent in 113 to 126, sign in 127. The sign is set even
  // for zero, so "-0" and "0" differ.
  U128 w = mantissa | (static_cast<U128>(biased) << 113);
  if (negative) w |= U128{1} << 127;
  Decimal128 out{};
  // Lowest byte first: mantissa 1250 (0x4E2) starts with 0xE2, 0x04.
  for (std::size_t k = 0; k < 16; ++k) out[k] = static_cast<std::uint8_t>(w >> (8 * k));
  return out;
}

namespace {

Status Mismatch(const ColumnMetadata& c, const char* what) {
  return Status::Error(std::string("cannot encode ") + what + " as " + TypeName(c.type) +
                       " (column " + c.display_name + ")");
}

bool AsDouble(const Value& v, double& out) {
  if (v.kind == Value::Kind::kDouble) {
    out = v.real;
    return true;
  }
  if (v.kind == Value::Kind::kInteger) {
    // Integers beyond 2^53 may be rounded here.
    out = static_cast<double>(v.integer);
    return true;
  }
  return false;
}

}  // namespace

// Each branch checks the value before its first write, so a failed call leaves the writer as it
// was.
Status EncodeValue(const ColumnMetadata& c, const Value& v, ByteWriter& out) {
  const bool null = v.kind == Value::Kind::kNull;
  const TypeCode t = c.type;
  switch (t) {
    case TypeCode::kTinyInt:
    case TypeCode::kSmallInt:
    case TypeCode::kInteger:
    case TypeCode::kBigInt: {
      if (null) {
        // Integers have a leading flag byte: 0 for NULL with nothing after it, 1 when the value
        // follows. A NULL is thus shorter than a value.
        out.U8(0);
        return Status::Ok();
      }
      std::int64_t x = 0;
      if (v.kind == Value::Kind::kInteger) {
        x = v.integer;
      } else if (v.kind == Value::Kind::kBoolean) {
        // Needed because BOOLEAN columns are sent as TINYINT below data format version 7.
        x = v.boolean ? 1 : 0;
      } else {
        return Mismatch(c, "a non-integer");
      }
      // TINYINT is unsigned, so -1 fails and 255 fits; the other types are signed. The check must
      // precede the narrowing casts, which would drop the high bits.
      std::int64_t lo = t == TypeCode::kTinyInt    ? 0
                        : t == TypeCode::kSmallInt ? std::numeric_limits<std::int16_t>::min()
                        : t == TypeCode::kInteger  ? std::numeric_limits<std::int32_t>::min()
                                                   : std::numeric_limits<std::int64_t>::min();
      std::int64_t hi = t == TypeCode::kTinyInt    ? 255
                        : t == TypeCode::kSmallInt ? std::numeric_limits<std::int16_t>::max()
                        : t == TypeCode::kInteger  ? std::numeric_limits<std::int32_t>::max()
                                                   : std::numeric_limits<std::int64_t>::max();
      if (x < lo || x > hi) return Mismatch(c, ("integer " + std::to_string(x)).c_str());
      out.U8(1);
      if (t == TypeCode::kTinyInt) out.U8(static_cast<std::uint8_t>(x));
      if (t == TypeCode::kSmallInt) out.I16(static_cast<std::int16_t>(x));
      if (t == TypeCode::kInteger) out.I32(static_cast<std::int32_t>(x));
      if (t == TypeCode::kBigInt) out.I64(x);
      return Status::Ok();
    }
    case TypeCode::kReal:
    case TypeCode::kDouble: {
      if (null) {
        // No flag byte here: NULL is all ones over the full width, a NaN bit pattern.
        for (int i = 0; i < (t == TypeCode::kReal ? 4 : 8); ++i) out.U8(0xFF);
        return Status::Ok();
      }
      double d = 0;
      if (!AsDouble(v, d)) return Mismatch(c, "a non-number");
      if (t == TypeCode::kReal) {
        out.F32(static_cast<float>(d));
      } else {
        out.F64(d);
      }
      return Status::Ok();
    }
    case TypeCode::kBoolean:
      if (null) {
        out.U8(1);
      } else if (v.kind == Value::Kind::kBoolean) {
        // Three states in one byte: 0 false, 1 NULL, 2 true.
        out.U8(v.boolean ? 2 : 0);
      } else {
        return Mismatch(c, "a non-boolean");
      }
      return Status::Ok();
    case TypeCode::kDecimal: {
      if (null) {
        Decimal128 n = NullDecimal();
        out.Bytes(n);
        return Status::Ok();
      }
      std::string text;
      if (v.kind == Value::Kind::kDecimal || v.kind == Value::Kind::kText) {
        text = v.text;
      } else if (v.kind == Value::Kind::kInteger) {
        // An integer has at most 19 digits, so it fits the 34-digit limit.
        text = std::to_string(v.integer);
      } else {
        return Mismatch(c, "a non-decimal");
      }
      Result<Decimal128> d = ParseDecimal(text);
      if (!d.ok()) return d.status();
      out.Bytes(*d);
      return Status::Ok();
    }
    case TypeCode::kDate:
    case TypeCode::kTime:
    case TypeCode::kTimestamp: {
      if (null) {
        // Zeros cannot be mistaken for a value, since values have the top bit set in the year or
        // hour field.
        out.Zeros(t == TypeCode::kTimestamp ? 8 : 4);
        return Status::Ok();
      }
      if (v.kind != Value::Kind::kDateTime) return Mismatch(c, "a non-time");
      const DateTime& d = v.time;
      if (t != TypeCode::kTime) {
        // The month is sent from zero: 2026-12-22 becomes 0x87EA, 11, 22. TIMESTAMP passes through
        // both this block and the next, so the date comes before the time.
        out.U16(static_cast<std::uint16_t>(0x8000 | (d.year & 0x3FFF)));
        out.U8(static_cast<std::uint8_t>(d.month - 1));
        out.U8(d.day);
      }
      if (t != TypeCode::kDate) {
        out.U8(static_cast<std::uint8_t>(0x80 | d.hour));
        out.U8(d.minute);
        // Milliseconds within the minute, at most 59999 for seconds up to 59, which fits 16 bits.
        // Finer parts are cut off: 7.2509 s gives 7250.
        out.U16(static_cast<std::uint16_t>(d.second * 1000 + d.nanosecond / 1000000));
      }
      return Status::Ok();
    }
    case TypeCode::kDayDate:
    case TypeCode::kSecondTime:
    case TypeCode::kSecondDate:
    case TypeCode::kLongDate: {
      if (null) {
        if (t == TypeCode::kDayDate) out.I32(kDayDateNull);
        if (t == TypeCode::kSecondTime) out.I32(kSecondTimeNull);
        if (t == TypeCode::kSecondDate) out.I64(kSecondDateNull);
        if (t == TypeCode::kLongDate) out.I64(kLongDateNull);
        return Status::Ok();
      }
      if (v.kind != Value::Kind::kDateTime) return Mismatch(c, "a non-time");
      const DateTime& d = v.time;
      std::int64_t days = DayNumberFromDate(d.year, d.month, d.day);
      std::int64_t sod = d.hour * 3600 + d.minute * 60 + d.second;
      if (t == TypeCode::kDayDate) out.I32(static_cast<std::int32_t>(days));
      if (t == TypeCode::kSecondTime) out.I32(static_cast<std::int32_t>(sod + 1));
      // Counts from 1, so 0001-01-01 00:00:00 is 1 and not 0. SECONDTIME adds the same 1, making
      // midnight 1.
      if (t == TypeCode::kSecondDate) out.I64((days - 1) * kSecondsPerDay + sod + 1);
      if (t == TypeCode::kLongDate) {
        // Units of 100 ns, again from 1: 0001-01-01 00:00:01.0000005 gives 10000000 + 5 + 1 =
        // 10000006.
        out.I64(((days - 1) * kSecondsPerDay + sod) * 10000000 + d.nanosecond / 100 + 1);
      }
      return Status::Ok();
    }
    default:
      break;
  }
  if (IsTextType(t) || IsBinaryType(t)) {
    if (null) {
      // NULL differs from an empty string, which is written as length 0.
      out.U8(0xFF);
      return Status::Ok();
    }
    std::string bytes;
    if (IsTextType(t)) {
      if (v.kind != Value::Kind::kText) return Mismatch(c, "a non-text");
      // The length must be taken after this conversion: a character outside the basic plane grows
      // from four bytes to six.
      bytes = Utf8ToCesu8(v.text);
    } else {
      if (v.kind != Value::Kind::kBinary && v.kind != Value::Kind::kText) {
        return Mismatch(c, "a non-binary");
      }
      bytes = v.text;
    }
    if (t == TypeCode::kAlphanum) {
      // The extra byte holds the digits-only flag and the column length, and is counted in the
      // indicator. "0042" in a column of length 10 gives 5, 0x8A, then the four characters. An
      // empty value is not numeric.
      bool numeric = !bytes.empty();
      for (char ch : bytes) numeric = numeric && ch >= '0' && ch <= '9';
      WriteLengthIndicator(bytes.size() + 1, out);
      out.U8(static_cast<std::uint8_t>((numeric ? 0x80 : 0) | (c.length & 0x7F)));
    } else {
      WriteLengthIndicator(bytes.size(), out);
    }
    out.Bytes(bytes);
    return Status::Ok();
  }
  return Status::Error("cannot encode values of type " + TypeName(t));
}

// Names are matched exactly, so lower case gives nullopt. Below version 4 several names share one
// code: TIMESTAMP, LONGDATE and SECONDDATE all become kTimestamp.
std::optional<TypeCode> TypeCodeForSqlType(std::string_view s, int v) {
  const bool new_dates = v >= 4;
  if (s == "TINYINT") return TypeCode::kTinyInt;
  if (s == "SMALLINT") return TypeCode::kSmallInt;
  if (s == "INTEGER" || s == "INT") return TypeCode::kInteger;
  if (s == "BIGINT") return TypeCode::kBigInt;
  if (s == "DECIMAL") return TypeCode::kDecimal;
  if (s == "REAL") return TypeCode::kReal;
  if (s == "DOUBLE") return TypeCode::kDouble;
  if (s == "BOOLEAN") return v >= 7 ? TypeCode::kBoolean : TypeCode::kTinyInt;
  if (s == "CHAR") return TypeCode::kChar;
  if (s == "VARCHAR") return TypeCode::kVarChar;
  if (s == "NCHAR") return TypeCode::kNChar;
  if (s == "NVARCHAR") return TypeCode::kNVarChar;
  if (s == "ALPHANUM") return new_dates ? TypeCode::kAlphanum : TypeCode::kNVarChar;
  if (s == "SHORTTEXT") return new_dates ? TypeCode::kShortText : TypeCode::kNVarChar;
  if (s == "VARBINARY") return TypeCode::kVarBinary;
  if (s == "BINARY") return TypeCode::kBinary;
  if (s == "DATE" || s == "DAYDATE") return new_dates ? TypeCode::kDayDate : TypeCode::kDate;
  if (s == "TIME" || s == "SECONDTIME") {
    return new_dates ? TypeCode::kSecondTime : TypeCode::kTime;
  }
  if (s == "TIMESTAMP" || s == "LONGDATE") {
    return new_dates ? TypeCode::kLongDate : TypeCode::kTimestamp;
  }
  if (s == "SECONDDATE") return new_dates ? TypeCode::kSecondDate : TypeCode::kTimestamp;
  return std::nullopt;
}

}  // namespace moltrix::hdb
