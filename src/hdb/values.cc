#include "hdb/values.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "hdb/cesu8.h"
#include "hdb/decimal.h"

namespace moltrix::hdb {
namespace {

constexpr std::int32_t kDayDateNull = 3652062;
constexpr std::int32_t kSecondTimeNull = 86402;
constexpr std::int64_t kSecondDateNull = 315538070401LL;
constexpr std::int64_t kLongDateNull = 3155380704000000001LL;
constexpr std::int64_t kSecondsPerDay = 86400;

bool IsLob(TypeCode t) {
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

void SetSecondsOfDay(std::int64_t s, DateTime& t) {
  t.hour = static_cast<std::uint8_t>(s / 3600);
  t.minute = static_cast<std::uint8_t>(s / 60 % 60);
  t.second = static_cast<std::uint8_t>(s % 60);
}

// A count of seconds since 0001-01-01 00:00:00 (HANA's calendar) into broken-down time.
void SetFromSeconds(std::int64_t seconds, std::uint32_t ns, DateTime& t) {
  DateFromDayNumber(seconds / kSecondsPerDay + 1, t);
  SetSecondsOfDay(seconds % kSecondsPerDay, t);
  t.nanosecond = ns;
}

bool DecodeLegacyDate(ByteReader& in, DateTime& t, bool& null) {
  std::uint16_t year = in.U16();
  std::uint8_t month = in.U8();
  std::uint8_t day = in.U8();
  null = (year & 0x8000) == 0;
  if (null) return in.ok();
  t.year = year & 0x3FFF;
  t.month = static_cast<std::uint8_t>(month + 1);
  t.day = day;
  return in.ok() && t.month >= 1 && t.month <= 12 && day >= 1 && day <= 31;
}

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
      return IsTextType(t) || IsBinaryType(t) || IsLob(t);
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
      char buf[24];
      std::snprintf(buf, sizeof buf, "type code 0x%02x", static_cast<unsigned>(t));
      return buf;
    }
  }
}

std::optional<std::size_t> ReadLengthIndicator(ByteReader& in) {
  std::uint8_t b = in.U8();
  if (b <= 245) return b;
  if (b == 0xFF) return std::nullopt;
  std::int64_t n = -1;
  if (b == 0xF6) n = in.I16();
  if (b == 0xF7) n = in.I32();
  if (n < 0) {
    in.Fail();
    return std::size_t{0};
  }
  return static_cast<std::size_t>(n);
}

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

bool DecodeCell(ByteReader& in, const ColumnMetadata& column, int data_format_version, Cell& out) {
  out.kind = CellKind::kNull;
  out.partial = false;
  const TypeCode t = column.type;
  switch (t) {
    case TypeCode::kTinyInt:
    case TypeCode::kSmallInt:
    case TypeCode::kInteger:
    case TypeCode::kBigInt: {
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
      if (v == kSecondTimeNull || v == 0) return true;
      if (v < 0 || v > kSecondsPerDay) break;
      out.time = DateTime{};
      SetSecondsOfDay(v - 1, out.time);
      out.kind = CellKind::kDateTime;
      return true;
    }
    case TypeCode::kSecondDate: {
      std::int64_t v = in.I64();
      if (!in.ok()) return false;
      if (v == kSecondDateNull || v == 0) return true;
      if (v < 0 || v > kSecondDateNull) break;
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
      SetFromSeconds(units / 10000000, static_cast<std::uint32_t>(units % 10000000) * 100u,
                     out.time);
      out.kind = CellKind::kDateTime;
      return true;
    }
    default:
      if (IsTextType(t) || IsBinaryType(t)) {
        std::optional<std::size_t> n = ReadLengthIndicator(in);
        if (!in.ok()) return false;
        if (!n) return true;
        out.bytes = in.Bytes(*n);
        if (!in.ok()) return false;
        if (t == TypeCode::kAlphanum && data_format_version > 1 && !out.bytes.empty()) {
          out.bytes = out.bytes.subspan(1);  // the numeric/length indicator byte
        }
        out.kind = IsTextType(t) ? CellKind::kText : CellKind::kBinary;
        return true;
      }
      if (IsLob(t)) {
        in.U8();  // type
        std::uint8_t options = in.U8();
        if (!in.ok()) return false;
        if (options & 0x01) return true;  // NULL
        in.Skip(2);
        in.I64();  // length in characters
        std::int64_t byte_length = in.I64();
        in.Skip(8);  // locator id
        std::int32_t chunk = in.I32();
        if (chunk < 0) in.Fail();
        out.bytes = in.Bytes(static_cast<std::size_t>(chunk < 0 ? 0 : chunk));
        if (!in.ok()) return false;
        out.partial = (options & 0x04) == 0 || byte_length > chunk;
        out.kind = t == TypeCode::kBlob ? CellKind::kBinary : CellKind::kText;
        return true;
      }
      break;
  }
  in.Fail();
  return false;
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
    out = static_cast<double>(v.integer);
    return true;
  }
  return false;
}

}  // namespace

Status EncodeValue(const ColumnMetadata& c, const Value& v, ByteWriter& out) {
  const bool null = v.kind == Value::Kind::kNull;
  const TypeCode t = c.type;
  switch (t) {
    case TypeCode::kTinyInt:
    case TypeCode::kSmallInt:
    case TypeCode::kInteger:
    case TypeCode::kBigInt: {
      if (null) {
        out.U8(0);
        return Status::Ok();
      }
      std::int64_t x = 0;
      if (v.kind == Value::Kind::kInteger) {
        x = v.integer;
      } else if (v.kind == Value::Kind::kBoolean) {
        x = v.boolean ? 1 : 0;
      } else {
        return Mismatch(c, "a non-integer");
      }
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
        out.Zeros(t == TypeCode::kTimestamp ? 8 : 4);
        return Status::Ok();
      }
      if (v.kind != Value::Kind::kDateTime) return Mismatch(c, "a non-time");
      const DateTime& d = v.time;
      if (t != TypeCode::kTime) {
        out.U16(static_cast<std::uint16_t>(0x8000 | (d.year & 0x3FFF)));
        out.U8(static_cast<std::uint8_t>(d.month - 1));
        out.U8(d.day);
      }
      if (t != TypeCode::kDate) {
        out.U8(static_cast<std::uint8_t>(0x80 | d.hour));
        out.U8(d.minute);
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
      if (t == TypeCode::kSecondDate) out.I64((days - 1) * kSecondsPerDay + sod + 1);
      if (t == TypeCode::kLongDate) {
        out.I64(((days - 1) * kSecondsPerDay + sod) * 10000000 + d.nanosecond / 100 + 1);
      }
      return Status::Ok();
    }
    default:
      break;
  }
  if (IsTextType(t) || IsBinaryType(t)) {
    if (null) {
      out.U8(0xFF);
      return Status::Ok();
    }
    std::string bytes;
    if (IsTextType(t)) {
      if (v.kind != Value::Kind::kText) return Mismatch(c, "a non-text");
      bytes = Utf8ToCesu8(v.text);
    } else {
      if (v.kind != Value::Kind::kBinary && v.kind != Value::Kind::kText) {
        return Mismatch(c, "a non-binary");
      }
      bytes = v.text;
    }
    if (t == TypeCode::kAlphanum) {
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
