/*
 * Converts decoded cells into the caller's typed targets, a row at a time. StoreRow checks the
 * target count, then passes each cell to StoreCell, which picks the conversion by target type and
 * settles NULL for text targets itself. Text goes through StoreText and AppendText, numbers
 * through StoreNumber. Failures come back as a Status whose text ConversionError or Refusal
 * builds, and StoreRow puts the column index and name in front.
 */
#include "hdb/scan.h"

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/number.h"
#include "base/quote.h"
#include "hdb/cesu8.h"
#include "hdb/decimal.h"

namespace moltrix::hdb {
namespace {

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
  // Ample for an integer: the longest 64-bit value, with its sign, takes 20 characters. Text and
  // binary values bypass the buffer and go straight to the output.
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
    // NULL and exact decimals add nothing here, so callers must deal with them first or they would
    // pass for empty text.
    default:
      return;
  }
}

// Text of a value for error messages only. Unlike AppendText it also renders exact decimals, so
// that a refused decimal still appears in its message, and it writes times in a different format
// from the stored one.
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
  // Refusing before the clear leaves the target's old text in place on failure. Clearing rather
  // than replacing the string lets its capacity be used again for the next row.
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
      // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes
      // 9007199254740992.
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
      // Infinities and NaN have no decimal digits to go through, so they are passed on as they
      // are.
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
      // Must come before the parse: the first part of a long value, such as "12" out of "1234",
      // could read as a valid but wrong number.
      if (Status s = Refusal(c, kKind); !s.ok()) return s;
      const ParsedNumber n = ParseGoFloat(c.text());
      if (n.ok()) {
        out = n.value;
        return Status::Ok();
      }
      return ConversionError(
          c, kKind, n.error == NumberError::kSyntax ? "invalid syntax" : "value out of range");
    }
    case CellKind::kBoolean:
    case CellKind::kDateTime:
      return ConversionError(c, kKind, "invalid syntax");
    case CellKind::kDecimal:
    case CellKind::kFixed:
      // Always an error for these two kinds, so no decimal reaches a double with its exactness
      // lost unnoticed.
      return Refusal(c, kKind);
  }
  return Status::Error("unknown value");
}

}  // namespace

Status StoreCell(const Cell& c, const RowTarget& target) {
  // The case numbers and std::get indexes follow the order of the alternatives in RowTarget, so a
  // change to that order has to be made here too.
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
      // NULL becomes empty text and so looks the same as an empty string; a caller who must tell
      // them apart needs NullableTextTarget with its valid flag.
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
      // A refused value leaves the old text behind, so valid has to be false for the caller to
      // ignore it.
      t->valid = s.ok();
      return s;
    }
  }
}

Status StoreRow(std::span<const Cell> cells, std::span<const ColumnInfo> columns,
                std::span<const RowTarget> targets) {
  // Checked before anything is stored, so a wrong count leaves all targets untouched. columns
  // needs an entry for each cell as well, because the error paths index it by the cell's position.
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
    // Columns are stored from left to right without rollback: if index 2 fails, targets 0 and 1
    // already hold the new row's values.
    Status s = StoreCell(cells[i], t);
    if (!s.ok()) {
      return Status::Error("sql: Scan error on column index " + std::to_string(i) + ", name " +
                           Quote(columns[i].name) + ": " + s.message());
    }
  }
  return Status::Ok();
}

}  // namespace moltrix::hdb
