// Row targets: the conversions and the exact error texts collectors and logs rely on.
#include "hdb/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "hdb/decimal.h"
#include "value_encoder.h"

namespace moltrix::hdb {
namespace {

// The span borrows the string's storage, so the string has to outlive every cell built from it.
// That is why the tests keep their byte values in static constants.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A default-constructed cell is what the conversions take for NULL.
Cell Null() { return Cell{}; }
Cell Int(std::int64_t v) {
  Cell c;
  c.kind = CellKind::kInteger;
  c.integer = v;
  return c;
}
// Both floating kinds share the `real` field, and `k` alone tells the conversion which precision
// the value had.
Cell Dbl(double v, CellKind k = CellKind::kDouble) {
  Cell c;
  c.kind = k;
  c.real = v;
  return c;
}
Cell Bool(bool v) {
  Cell c;
  c.kind = CellKind::kBoolean;
  c.boolean = v;
  return c;
}
// Serves text, binary and fixed cells alike. A fixed cell also needs its `fraction` set by the
// caller.
Cell Bytes(CellKind k, const std::string& s) {
  Cell c;
  c.kind = k;
  c.bytes = Bytes(s);
  return c;
}
Cell Time(DateTime t) {
  Cell c;
  c.kind = CellKind::kDateTime;
  c.time = t;
  return c;
}

// What each of the four targets makes of a value: the text (or number), or the error.
struct Expect {
  // The order matches the `kind` numbers 0 to 3 that Store takes.
  std::string text, number, raw, nullable;
};

// Stores the cell into one fresh target and folds value or failure into a single string, so the
// table can compare both the same way.
std::string Store(const Cell& cell, int kind) {
  // The targets start with leftovers, so a conversion that succeeds without writing shows up as
  // "old" or -1. NULL, for one, has to clear the raw text to "".
  TextTarget t{"old"};
  NumberTarget n{-1};
  RawTextTarget r{"old"};
  NullableTextTarget u{"old", true};
  RowTarget target = kind == 0   ? RowTarget(&t)
                     : kind == 1 ? RowTarget(&n)
                     : kind == 2 ? RowTarget(&r)
                                 : RowTarget(&u);
  Status s = StoreCell(cell, target);
  if (!s.ok()) return "error: " + s.message();
  switch (kind) {
    case 0:
      return t.value;
    case 1: {
      char buf[64];
      // Seventeen significant digits tell any two doubles apart, so 0.1 reads 0.10000000000000001,
      // while 1e6 still prints as 1000000.
      std::snprintf(buf, sizeof buf, "%.17g", n.value);
      return buf;
    }
    case 2:
      return r.value;
    default:
      // The value is shown even when invalid: a NULL that left the old text behind would give
      // "<invalid:old>" instead of "<invalid:>".
      return u.valid ? u.value : "<invalid:" + u.value + ">";
  }
}

TEST(Scan, ConversionsIntoEachTarget) {
  // U+1F600 as a surrogate pair, D83D and DE00, each half in three bytes; the targets must hold
  // the four-byte UTF-8 form. The literal is split because "b" would otherwise be read as part of
  // the hex escape.
  static const std::string kCesu =
      "a\xed\xa0\xbd\xed\xb8\x80"
      "b";
  static const std::string kAbc = "abc", kNum = "1.5e3", kHuge = "1e999", kBin = "\xff\x01";
  static const Decimal128 kDec = *ParseDecimal("12.50");
  Cell dec;
  dec.kind = CellKind::kDecimal;
  dec.bytes = kDec;
  // The explicit length keeps the zero bytes, at which a plain C string would end. Little-endian
  // e2 04 is 0x04e2, or 1250.
  static const std::string kFixedBytes("\xe2\x04\0\0\0\0\0\0", 8);
  Cell fixed = Bytes(CellKind::kFixed, kFixedBytes);
  // Two fraction digits turn 1250 into 12.50, so this cell must give the same error texts as the
  // decimal one.
  fixed.fraction = 2;
  const DateTime when{2026, 12, 22, 13, 45, 7, 500000000};

  const std::string bool_err =
      "error: converting driver.Value type bool (\"true\") to a float64: invalid syntax";
  // Completed per target with the type name and the tail below.
  const std::string dec_err = "error: converting driver.Value type decimal (\"12.50\") to a ";
  const std::string decimal_tail = ": exact decimal values are not supported";
  struct Case {
    const char* what;
    Cell cell;
    Expect expect;
  };
  // In the real case the number is 1.1000000000000001, the double nearest to the shortest text
  // "1.1", and not the widened float, which would begin 1.10000002.
  const Case cases[] = {
      {"integer", Int(-42), {"-42", "-42", "-42", "-42"}},
      {"big integer",
       Int(107374182400),
       {"107374182400", "107374182400", "107374182400", "107374182400"}},
      {"double", Dbl(1e6), {"1e+06", "1000000", "1e+06", "1e+06"}},
      {"double fraction", Dbl(0.1), {"0.1", "0.10000000000000001", "0.1", "0.1"}},
      {"real",
       Dbl(static_cast<float>(1.1), CellKind::kReal),
       {"1.1", "1.1000000000000001", "1.1", "1.1"}},
      {"boolean", Bool(true), {"true", bool_err, "true", "true"}},
      {"text",
       Bytes(CellKind::kText, kAbc),
       {"abc", "error: converting driver.Value type string (\"abc\") to a float64: invalid syntax",
        "abc", "abc"}},
      {"numeric text", Bytes(CellKind::kText, kNum), {"1.5e3", "1500", "1.5e3", "1.5e3"}},
      {"huge text",
       Bytes(CellKind::kText, kHuge),
       {"1e999",
        "error: converting driver.Value type string (\"1e999\") to a float64: value out of range",
        "1e999", "1e999"}},
      {"supplementary text",
       Bytes(CellKind::kText, kCesu),
       {"a\xf0\x9f\x98\x80"
        "b",
        "error: converting driver.Value type string (\"a\xf0\x9f\x98\x80"
        "b\") to a float64: invalid syntax",
        "a\xf0\x9f\x98\x80"
        "b",
        "a\xf0\x9f\x98\x80"
        "b"}},
      {"binary",
       Bytes(CellKind::kBinary, kBin),
       {kBin,
        "error: converting driver.Value type []uint8 (\"\\xff\\x01\") to a float64: invalid syntax",
        kBin, kBin}},
      {"time",
       Time(when),
       {"2026-12-22T13:45:07.5Z",
        "error: converting driver.Value type time.Time (\"2026-12-22 13:45:07.5 +0000 UTC\") to a "
        "float64: invalid syntax",
        "2026-12-22T13:45:07.5Z", "2026-12-22T13:45:07.5Z"}},
      {"NULL",
       Null(),
       {"error: converting NULL to string is unsupported",
        "error: converting NULL to float64 is unsupported", "", "<invalid:>"}},
      {"decimal",
       dec,
       {dec_err + "string" + decimal_tail, dec_err + "float64" + decimal_tail,
        dec_err + "sql.RawBytes" + decimal_tail, dec_err + "sql.NullString" + decimal_tail}},
      {"fixed",
       fixed,
       {dec_err + "string" + decimal_tail, dec_err + "float64" + decimal_tail,
        dec_err + "sql.RawBytes" + decimal_tail, dec_err + "sql.NullString" + decimal_tail}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store(c.cell, 0), c.expect.text) << c.what;
    EXPECT_EQ(Store(c.cell, 1), c.expect.number) << c.what;
    EXPECT_EQ(Store(c.cell, 2), c.expect.raw) << c.what;
    EXPECT_EQ(Store(c.cell, 3), c.expect.nullable) << c.what;
  }
}

TEST(Scan, RowStopsAtTheLeftmostFailingColumn) {
  // The tab and quotes in the second name check that the error text escapes them.
  const std::vector<ColumnInfo> columns = {{"HOST", 9}, {"TAB\t\"X\"", 3}, {"USED", 4}};
  static const std::string kHost = "hana1";
  // Two columns would fail here, so the reported index 1, counted from zero, shows that the
  // leftmost one wins.
  const Cell cells[] = {Bytes(CellKind::kText, kHost), Null(), Null()};
  TextTarget host, tab;
  NumberTarget used{7};
  const RowTarget targets[] = {&host, &tab, &used};
  Status s = StoreRow(cells, columns, targets);
  EXPECT_EQ(
      s.message(),
      "sql: Scan error on column index 1, name \"TAB\\t\\\"X\\\"\": converting NULL to string "
      "is unsupported");
  EXPECT_EQ(host.value, "hana1");  // columns to the left are stored
  EXPECT_EQ(used.value, 7);        // columns to the right are not touched

  // A target count that differs from the column count gets its own error, with no column named.
  const RowTarget two[] = {&host, &tab};
  EXPECT_EQ(StoreRow(cells, columns, two).message(),
            "sql: expected 3 destination arguments in Scan, not 2");
}

}  // namespace
}  // namespace moltrix::hdb
