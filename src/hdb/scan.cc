#include "hdb/scan.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/quote.h"
#include "hdb/cesu8.h"
#include "hdb/decimal.h"

namespace moltrix::hdb {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Go's rule for "_" in a number: each one stands between two digits, or between the
// "0x" prefix and a digit.
bool UnderscoresSeparateDigits(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    i = 2;
    saw = '0';
    hex = true;
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (hex ? IsHex(c) : IsDigit(c)) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The delivered value's Go type name for conversion errors.
const char* GoTypeName(const Cell& c) {
  switch (c.kind) {
    case CellKind::kInteger:
      return "int64";
    case CellKind::kDouble:
      return "float64";
    case CellKind::kReal:
      return "float32";
    case CellKind::kBoolean:
      return "bool";
    case CellKind::kText:
      return "string";
    case CellKind::kBinary:
      return "[]uint8";
    case CellKind::kDecimal:
    case CellKind::kFixed:
      return "decimal";
    case CellKind::kDateTime:
      return "time.Time";
    case CellKind::kNull:
      return "nil";
  }
  return "?";
}

// Appends the text form of a value that is not NULL and not an exact decimal.
void AppendText(const Cell& c, std::string& out) {
  char buf[32];
  switch (c.kind) {
    case CellKind::kInteger: {
      auto r = std::to_chars(buf, buf + sizeof buf, c.integer);
      out.append(buf, r.ptr);
      return;
    }
    case CellKind::kDouble:
      out.append(buf, static_cast<std::size_t>(FormatDoubleTo(c.real, buf)));
      return;
    case CellKind::kReal:
      out.append(buf, static_cast<std::size_t>(FormatFloatTo(static_cast<float>(c.real), buf)));
      return;
    case CellKind::kBoolean:
      out += c.boolean ? "true" : "false";
      return;
    case CellKind::kText:
      AppendCesu8AsUtf8(c.text(), out);
      return;
    case CellKind::kBinary:
      out.append(c.text());
      return;
    case CellKind::kDateTime:
      AppendRfc3339Nano(c.time, out);
      return;
    default:
      return;
  }
}

std::string Shown(const Cell& c) {
  switch (c.kind) {
    case CellKind::kDecimal:
      return FormatDecimal(c.bytes);
    case CellKind::kFixed:
      return FormatFixed(c.bytes, c.fraction);
    case CellKind::kDateTime:
      return FormatGoTime(c.time);
    default: {
      std::string s;
      AppendText(c, s);
      return s;
    }
  }
}

Status ConversionError(const Cell& c, const char* kind, const char* reason) {
  return Status::Error(std::string("converting driver.Value type ") + GoTypeName(c) + " (" +
                       Quote(Shown(c)) + ") to a " + kind + ": " + reason);
}

// Refusals that hold for every target kind.
Status Refusal(const Cell& c, const char* kind) {
  if (c.kind == CellKind::kDecimal || c.kind == CellKind::kFixed) {
    return ConversionError(c, kind, "exact decimal values are not supported");
  }
  if (c.partial) {
    return Status::Error(std::string("converting a large object to a ") + kind +
                         ": value longer than the part sent with the row is not supported");
  }
  return Status::Ok();
}

Status StoreText(const Cell& c, std::string& out, const char* kind) {
  if (Status s = Refusal(c, kind); !s.ok()) return s;
  out.clear();
  AppendText(c, out);
  return Status::Ok();
}

Status StoreNumber(const Cell& c, double& out) {
  static constexpr const char* kKind = "float64";
  switch (c.kind) {
    case CellKind::kNull:
      return Status::Error("converting NULL to float64 is unsupported");
    case CellKind::kInteger:
      out = static_cast<double>(c.integer);
      return Status::Ok();
    case CellKind::kDouble:
      out = c.real;
      return Status::Ok();
    case CellKind::kReal: {
      // A REAL is read as the decimal it is shown as (its shortest digits), so 1.1 in
      // the database is 1.1 in the sample rather than the float widened to
      // 1.1000000238418579.
      const float f = static_cast<float>(c.real);
      if (!std::isfinite(f)) {
        out = c.real;
        return Status::Ok();
      }
      char buf[32];
      const int n = FormatFloatTo(f, buf);
      if (std::from_chars(buf, buf + n, out).ec != std::errc()) out = c.real;
      return Status::Ok();
    }
    case CellKind::kText:
    case CellKind::kBinary: {
      if (Status s = Refusal(c, kKind); !s.ok()) return s;
      int r = ParseGoFloat(c.text(), out);
      if (r == 0) return Status::Ok();
      return ConversionError(c, kKind, r == 1 ? "invalid syntax" : "value out of range");
    }
    case CellKind::kBoolean:
    case CellKind::kDateTime:
      return ConversionError(c, kKind, "invalid syntax");
    case CellKind::kDecimal:
    case CellKind::kFixed:
      return Refusal(c, kKind);
  }
  return Status::Error("unknown value");
}

}  // namespace

int ParseGoFloat(std::string_view s, double& out) {
  // "_" may separate digits, as in Go literals; it is checked here and then dropped.
  std::string without_underscores;
  if (s.find('_') != std::string_view::npos) {
    if (!UnderscoresSeparateDigits(s)) return 1;
    without_underscores.reserve(s.size());
    for (char c : s) {
      if (c != '_') without_underscores += c;
    }
    s = without_underscores;
  }
  std::string_view body = s;
  bool negative = false, signed_text = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    signed_text = true;
    body.remove_prefix(1);
  }
  if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity")) {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return 0;
  }
  if (!signed_text && EqualsNoCase(body, "nan")) {  // NaN takes no sign in Go
    out = std::nan("");
    return 0;
  }
  bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  // Check the literal's shape first: std::from_chars and strtod accept more than Go does.
  std::size_t i = hex ? 2 : 0, mantissa_digits = 0;
  auto digit = [&](char c) { return hex ? IsHex(c) : IsDigit(c); };
  for (; i < body.size() && digit(body[i]); ++i) ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    for (++i; i < body.size() && digit(body[i]); ++i) ++mantissa_digits;
  }
  if (mantissa_digits == 0) return 1;
  bool exponent = false;
  if (i < body.size() &&
      (hex ? (body[i] == 'p' || body[i] == 'P') : (body[i] == 'e' || body[i] == 'E'))) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t start = i;
    for (; i < body.size() && IsDigit(body[i]); ++i) {
    }
    if (i == start) return 1;
    exponent = true;
  }
  if (i != body.size() || (hex && !exponent)) return 1;
  std::string_view lit = hex ? body.substr(2) : body;
  double v = 0;
  auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow gives zero or a subnormal, as in Go.
    char buf[512];
    std::string owned;
    const char* text = buf;
    if (s.size() < sizeof buf) {
      std::memcpy(buf, s.data(), s.size());
      buf[s.size()] = 0;
    } else {
      owned.assign(s);
      text = owned.c_str();
    }
    v = std::strtod(text, nullptr);
    if (std::isinf(v)) return 2;
    out = v;
    return 0;
  }
  if (ec != std::errc() || ptr != lit.data() + lit.size()) return 1;
  out = negative ? -v : v;
  return 0;
}

Status StoreCell(const Cell& c, const RowTarget& target) {
  switch (target.index()) {
    case 0: {  // TextTarget
      if (c.kind == CellKind::kNull)
        return Status::Error("converting NULL to string is unsupported");
      return StoreText(c, std::get<0>(target)->value, "string");
    }
    case 1:  // NumberTarget
      return StoreNumber(c, std::get<1>(target)->value);
    case 2: {  // RawTextTarget
      RawTextTarget* t = std::get<2>(target);
      if (c.kind == CellKind::kNull) {
        t->value.clear();
        return Status::Ok();
      }
      return StoreText(c, t->value, "sql.RawBytes");
    }
    default: {  // NullableTextTarget
      NullableTextTarget* t = std::get<3>(target);
      if (c.kind == CellKind::kNull) {
        t->value.clear();
        t->valid = false;
        return Status::Ok();
      }
      Status s = StoreText(c, t->value, "sql.NullString");
      t->valid = s.ok();
      return s;
    }
  }
}

Status StoreRow(std::span<const Cell> cells, std::span<const ColumnInfo> columns,
                std::span<const RowTarget> targets) {
  if (targets.size() != cells.size()) {
    return Status::Error("sql: expected " + std::to_string(cells.size()) +
                         " destination arguments in Scan, not " + std::to_string(targets.size()));
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const RowTarget& t = targets[i];
    bool null_target = std::visit([](auto* p) { return p == nullptr; }, t);
    if (null_target) {
      return Status::Error("sql: Scan error on column index " + std::to_string(i) + ", name " +
                           Quote(columns[i].name) + ": destination pointer is nil");
    }
    Status s = StoreCell(cells[i], t);
    if (!s.ok()) {
      return Status::Error("sql: Scan error on column index " + std::to_string(i) + ", name " +
                           Quote(columns[i].name) + ": " + s.message());
    }
  }
  return Status::Ok();
}

}  // namespace moltrix::hdb
