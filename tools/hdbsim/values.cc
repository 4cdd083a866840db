/*
 * Carries a result cell from JSON to wire bytes in two steps that meet in Cell. ParseCell chooses
 * its branch by SQL type and does the range and syntax checks; EncodeCell chooses by type code and
 * narrows with plain casts, so it depends on a cell parsed for a type that maps to that code.
 * Since the steps are separate, one parsed cell can be encoded under several type codes, such as a
 * date in its legacy and its day-number form.
 */
#include "values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "text.h"

namespace moltrix::hdbsim {
namespace {

using hdb::TypeCode;
using Json = nlohmann::json;

// `__extension__` keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 Uint128;

// Added to a decimal's exponent so that the stored field is never negative: exponent -2 is stored
// as 6174.
constexpr std::int32_t kDecimalBias = 6176;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Day numbers and second counts one step past 9999-12-31 23:59:59.9999999: NULL.
constexpr std::int32_t kDayDateNull = 3652062;
// Real times go out as second of day plus 1, so 23:59:59 is 86400 and stays below this value.
constexpr std::int32_t kSecondTimeNull = 86402;
// Equals EncodeCell's SECONDDATE formula for day number kDayDateNull at midnight: 3652061 × 86400
// + 1.
constexpr std::int64_t kSecondDateNull = 315538070401;
// The same instant in steps of 100 ns: 3652061 × 86400 × 10,000,000 + 1.
constexpr std::int64_t kLongDateNull = 3155380704000000001;

// Arrays and objects are named by JSON type only; a primitive value is quoted as well, as in "got
// boolean true".
Status Mismatch(SqlType type, std::string_view expected, const Json& v) {
  std::string text = std::string(SqlTypeName(type)) + " takes " + std::string(expected) + ", got " +
                     std::string(v.type_name());
  if (v.is_primitive()) text += " " + v.dump();
  return Status::Error(std::move(text));
}

Status ParseInteger(const Json& v, SqlType type, Cell& out) {
  std::int64_t n = 0;
  // is_number_integer() is also true for unsigned values, so these are excluded here and get their
  // own check against the int64 maximum below.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    n = v.get<std::int64_t>();
  } else if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Status::Error(std::string(SqlTypeName(type)) + " value " + v.dump() +
                           " is out of range");
    }
    n = static_cast<std::int64_t>(u);
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    const char* begin = s.data();
    // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over.
    if (!s.empty() && s[0] == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), n);
    if (ec == std::errc::result_out_of_range) {
      return Status::Error(std::string(SqlTypeName(type)) + " value " + v.dump() +
                           " is out of range");
    }
    // Requiring `end` to be the end of the string rejects trailing text such as "12x" or "1.0".
    if (ec != std::errc() || end != s.data() + s.size() || begin == end) {
      return Mismatch(type, "an integer or a decimal integer string", v);
    }
  } else {
    return Mismatch(type, "an integer or a decimal integer string", v);
  }
  std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  switch (type) {
    case SqlType::kTinyInt:
      // TINYINT is unsigned, unlike the other integer types.
      lo = 0, hi = 255;
      break;
    case SqlType::kSmallInt:
      lo = -32768, hi = 32767;
      break;
    case SqlType::kInteger:
      lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      break;
    // BIGINT keeps the full int64 limits set above.
    default:
      break;
  }
  if (n < lo || n > hi) {
    return Status::Error(std::string(SqlTypeName(type)) + " value " + v.dump() +
                         " is out of range");
  }
  out.integer = n;
  return Status::Ok();
}

// Low half first, then the high half, so the sign and exponent bits of a DECIMAL are in the second
// word.
void Put128(Uint128 v, hdb::ByteWriter& out) {
  out.U64(static_cast<std::uint64_t>(v));
  out.U64(static_cast<std::uint64_t>(v >> 64));
}

std::int64_t SecondsOfDay(const DateTime& t) { return t.nanos_of_day / kNanosPerSecond; }

void LegacyDate(const Cell& c, hdb::ByteWriter& out) {
  if (c.null) {
    out.U32(0);
    return;
  }
  // The top bit marks a value as present, as NULL is four zero bytes. The month is sent counting
  // from 0 and the day from 1: 2024-03-15 becomes 0x87E8, 2, 15.
  out.U16(static_cast<std::uint16_t>(0x8000 | c.when.date.year));
  out.U8(static_cast<std::uint8_t>(c.when.date.month - 1));
  out.U8(static_cast<std::uint8_t>(c.when.date.day));
}

void LegacyTime(const Cell& c, hdb::ByteWriter& out) {
  if (c.null) {
    out.U32(0);
    return;
  }
  const std::int64_t secs = SecondsOfDay(c.when);
  const std::int64_t millis = (c.when.nanos_of_day / 1'000'000) % 1000;
  // The 0x80 bit tells midnight from NULL. 13:45:30.250 becomes 0x8D, 45, 30250; seconds and
  // milliseconds share the last field, at most 59999, and finer fractions are cut off.
  out.U8(static_cast<std::uint8_t>(0x80 | (secs / 3600)));
  out.U8(static_cast<std::uint8_t>((secs / 60) % 60));
  out.U16(static_cast<std::uint16_t>((secs % 60) * 1000 + millis));
}

}  // namespace

// Collects all digits into one integer mantissa and lets the exponent account for the point:
// "12.50" gives 1250 and -2, keeping the trailing zero, and "1.5e3" gives 15 and -1 + 3 = 2.
Result<Decimal> ParseDecimal(std::string_view s) {
  const Status bad = Status::Error("invalid decimal \"" + std::string(s) + "\"");
  Decimal d;
  std::size_t pos = 0;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) d.negative = s[pos++] == '-';
  Uint128 m = 0;
  const Uint128 limit = Uint128{1} << 113;
  std::int64_t exponent = 0;
  int digits = 0;
  bool point = false;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    m = m * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps `m` below 2^113, so the next multiplication by ten cannot
    // overflow 128 bits. Any 34-digit mantissa fits.
    if (m >= limit) return Status::Error("decimal \"" + std::string(s) + "\" has too many digits");
    ++digits;
    if (point) --exponent;
  }
  if (digits == 0) return bad;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    int e = 0;
    const char* begin = s.data() + pos;
    if (pos < s.size() && s[pos] == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), e);
    if (ec != std::errc() || begin == end) return bad;
    pos = static_cast<std::size_t>(end - s.data());
    exponent += e;
  }
  if (pos != s.size()) return bad;
  // The biased exponent must fit 14 bits, 0 to 16383, or it would spill into the sign bit in
  // EncodeCell. Exponents from -6176 to 10207 pass.
  if (exponent < -kDecimalBias || exponent > 16383 - kDecimalBias) {
    return Status::Error("decimal \"" + std::string(s) + "\" is out of range");
  }
  d.low = static_cast<std::uint64_t>(m);
  d.high = static_cast<std::uint64_t>(m >> 64);
  d.exponent = static_cast<std::int32_t>(exponent);
  return d;
}

// Only the flags and the one field belonging to `type` are written; the other fields may still
// hold values of an earlier cell when `out` is reused.
Status ParseCell(const Json& v, SqlType type, Cell& out) {
  out.null = v.is_null();
  out.numeric_text = false;
  if (out.null) return Status::Ok();
  if (IsIntegerType(type)) return ParseInteger(v, type, out);
  switch (type) {
    case SqlType::kDecimal: {
      if (v.is_number_integer()) {
        Result<Decimal> d = ParseDecimal(v.dump());
        if (!d.ok()) return d.status();
        out.decimal = *d;
        return Status::Ok();
      }
      // A JSON fraction is refused because it is already a double and has lost its exact decimal
      // digits, such as the trailing zero of 12.50.
      if (!v.is_string()) return Mismatch(type, "a decimal string", v);
      Result<Decimal> d = ParseDecimal(v.get_ref<const std::string&>());
      if (!d.ok()) return d.status();
      out.decimal = *d;
      return Status::Ok();
    }
    case SqlType::kReal:
    case SqlType::kDouble:
      if (!v.is_number()) return Mismatch(type, "a number", v);
      out.real = v.get<double>();
      // EncodeCell narrows REAL to float, so a finite double beyond the float range has to be
      // stopped here.
      if (type == SqlType::kReal && std::isfinite(out.real) &&
          std::fabs(out.real) > std::numeric_limits<float>::max()) {
        return Status::Error("REAL value " + v.dump() + " is out of range");
      }
      return Status::Ok();
    case SqlType::kBoolean:
      if (!v.is_boolean()) return Mismatch(type, "true or false", v);
      out.integer = v.get<bool>() ? 1 : 0;
      return Status::Ok();
    case SqlType::kVarBinary: {
      if (!v.is_string()) return Mismatch(type, "a hex string", v);
      const auto& s = v.get_ref<const std::string&>();
      if (s.size() % 2 != 0) return Status::Error("VARBINARY hex string has an odd length");
      out.bytes.clear();
      for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = HexDigitValue(s[i]), lo = HexDigitValue(s[i + 1]);
        if (hi < 0 || lo < 0) return Status::Error("VARBINARY value " + v.dump() + " is not hex");
        out.bytes += static_cast<char>(hi * 16 + lo);
      }
      return Status::Ok();
    }
    default:
      break;
  }
  if (IsTextType(type)) {
    if (!v.is_string()) return Mismatch(type, "a string", v);
    const auto& s = v.get_ref<const std::string&>();
    // The message cannot quote the value: dump() throws by default on invalid UTF-8.
    if (!Utf8ToCesu8(s, out.bytes)) return Status::Error("text is not valid UTF-8");
    // "007" sets the flag and an empty string does not. Only the ALPHANUM form reads it.
    out.numeric_text = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    return Status::Ok();
  }
  // The types handled above have all returned, which leaves the date and time types.
  if (!v.is_string()) return Mismatch(type, "ISO 8601 text", v);
  const auto& s = v.get_ref<const std::string&>();
  Result<DateTime> t = IsDateType(type)   ? ParseDate(s)
                       : IsTimeType(type) ? ParseTime(s)
                                          : ParseTimestamp(s);
  if (!t.ok()) return t.status();
  out.when = *t;
  return Status::Ok();
}

void EncodeLength(std::size_t n, hdb::ByteWriter& out) {
  // One byte holds lengths up to 245, since 0xF6 and 0xF7 announce a longer field and 0xFF stands
  // for NULL. A length of 300 is sent as 0xF6 and a 16-bit 300.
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

void EncodeCell(const Cell& c, TypeCode code, std::uint8_t alphanum_length, hdb::ByteWriter& out) {
  switch (code) {
    case TypeCode::kTinyInt:
    case TypeCode::kSmallInt:
    case TypeCode::kInteger:
    case TypeCode::kBigInt:
      if (c.null) {
        out.U8(0);
        return;
      }
      out.U8(1);
      // BOOLEAN columns sent as TINYINT also come through here, with `integer` holding 0 or 1.
      if (code == TypeCode::kTinyInt) out.U8(static_cast<std::uint8_t>(c.integer));
      if (code == TypeCode::kSmallInt) out.I16(static_cast<std::int16_t>(c.integer));
      if (code == TypeCode::kInteger) out.I32(static_cast<std::int32_t>(c.integer));
      if (code == TypeCode::kBigInt) out.I64(c.integer);
      return;
    case TypeCode::kBoolean:
      out.U8(c.null ? 0x01 : (c.integer != 0 ? 0x02 : 0x00));
      return;
    case TypeCode::kReal:
      if (c.null) {
        out.U32(0xFFFFFFFFu);
      } else {
        out.F32(static_cast<float>(c.real));
      }
      return;
    case TypeCode::kDouble:
      if (c.null) {
        out.U64(~std::uint64_t{0});
      } else {
        out.F64(c.real);
      }
      return;
    case TypeCode::kDecimal: {
      if (c.null) {
        out.Zeros(15);
        out.U8(0x70);
        return;
      }
      Uint128 v = (Uint128{c.decimal.high} << 64) | c.decimal.low;
      // Mantissa in bits 0 to 112, biased exponent in 113 to 126, sign in 127; the limits in
      // ParseDecimal keep the three from overlapping.
      v |= Uint128(static_cast<std::uint32_t>(c.decimal.exponent + kDecimalBias)) << 113;
      if (c.decimal.negative) v |= Uint128{1} << 127;
      Put128(v, out);
      return;
    }
    case TypeCode::kAlphanum:
      if (c.null) {
        out.U8(0xFF);
        return;
      }
      // The length includes the flag byte: "007" in a column of length 10 is sent as length 4,
      // then 0x8A, then the three digits.
      EncodeLength(c.bytes.size() + 1, out);
      out.U8(static_cast<std::uint8_t>((c.numeric_text ? 0x80 : 0) | (alphanum_length & 0x7F)));
      out.Bytes(c.bytes);
      return;
    case TypeCode::kDate:
      LegacyDate(c, out);
      return;
    case TypeCode::kTime:
      LegacyTime(c, out);
      return;
    case TypeCode::kTimestamp:
      // Date and time each write their own NULL form, so a NULL timestamp is eight zero bytes.
      LegacyDate(c, out);
      LegacyTime(c, out);
      return;
    case TypeCode::kDayDate:
      out.I32(c.null ? kDayDateNull : static_cast<std::int32_t>(c.when.day_number));
      return;
    case TypeCode::kSecondTime:
      out.I32(c.null ? kSecondTimeNull : static_cast<std::int32_t>(SecondsOfDay(c.when) + 1));
      return;
    case TypeCode::kSecondDate:
      out.I64(c.null ? kSecondDateNull
                     : (c.when.day_number - 1) * 86400 + SecondsOfDay(c.when) + 1);
      return;
    case TypeCode::kLongDate:
      // Counts steps of 100 ns from day number 1, plus 1: that day at 00:00:01 gives 10000001.
      // Anything finer than 100 ns is cut off.
      out.I64(c.null ? kLongDateNull
                     : ((c.when.day_number - 1) * 86400 + SecondsOfDay(c.when)) * 10'000'000 +
                           (c.when.nanos_of_day % kNanosPerSecond) / 100 + 1);
      return;
    default:
      // Character and binary codes: length indicator and bytes.
      if (c.null) {
        out.U8(0xFF);
        return;
      }
      // An empty string is sent as length 0, which stays distinct from the 0xFF of NULL.
      EncodeLength(c.bytes.size(), out);
      out.Bytes(c.bytes);
      return;
  }
}

}  // namespace moltrix::hdbsim
