// Cell encodings against bytes that real clients decoded, and the calendar behind them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calendar.h"
#include "text.h"
#include "values.h"

namespace moltrix::hdbsim {
namespace {

using hdb::TypeCode;
using Json = nlohmann::json;

// Writes two lower-case digits per byte, high half first, so 200 becomes "c8". The string is twice
// as long as the input, which LengthIndicatorForms relies on.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The SQL type governs how the JSON value is parsed and the type code how the cell is written.
// They are separate because one type can go out under several codes: a BOOLEAN true is "02" as
// kBoolean but "0101" as kTinyInt. A parse failure is recorded, and encoding still goes ahead.
std::string Encode(SqlType type, const Json& value, TypeCode code, std::uint8_t alnum = 0) {
  Cell cell;
  Status s = ParseCell(value, type, cell);
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<std::uint8_t> out;
  hdb::ByteWriter w(out);
  EncodeCell(cell, code, alnum, w);
  return Hex(out);
}

TEST(Values, EncodingsMatchRecordedRows) {
  struct Case {
    SqlType type;
    Json value;
    TypeCode code;
    std::string hex;
    std::uint8_t alphanum_length = 0;
  };
  // A default-constructed nlohmann value is JSON null, which stands for SQL NULL in the rows
  // below.
  const Json null;
  // Multi-byte integers go out low byte first, so -2 as SMALLINT is "feff" after the leading "01".
  // String lengths count encoded bytes, not characters: U+1F600 is written as two three-byte
  // surrogates, so "a", the emoji and "b" have length 1 + 6 + 1 = 8. The ALPHANUM length also
  // counts the extra byte before the text, so "12345" has length 6.
  const std::vector<Case> cases = {
      {SqlType::kTinyInt, 200, TypeCode::kTinyInt, "01c8"},
      {SqlType::kSmallInt, -2, TypeCode::kSmallInt, "01feff"},
      {SqlType::kBigInt, 107374182400, TypeCode::kBigInt, "010000000019000000"},
      {SqlType::kBigInt, "9223372036854775807", TypeCode::kBigInt, "01ffffffffffffff7f"},
      {SqlType::kDecimal, "12.50", TypeCode::kDecimal, "e2040000000000000000000000003c30"},
      {SqlType::kDecimal, "-12.50", TypeCode::kDecimal, "e2040000000000000000000000003cb0"},
      {SqlType::kReal, 1.5, TypeCode::kReal, "0000c03f"},
      {SqlType::kDouble, 2.25, TypeCode::kDouble, "0000000000000240"},
      {SqlType::kBoolean, false, TypeCode::kBoolean, "00"},
      {SqlType::kBoolean, true, TypeCode::kBoolean, "02"},
      {SqlType::kBoolean, true, TypeCode::kTinyInt, "0101"},
      {SqlType::kDate, "2026-12-22", TypeCode::kDate, "ea870b16"},
      {SqlType::kTime, "13:45:07.500", TypeCode::kTime, "8d2d4c1d"},
      {SqlType::kTimestamp, "2026-12-22T13:45:07.5Z", TypeCode::kTimestamp, "ea870b168d2d4c1d"},
      {SqlType::kNVarChar, "h\u00e9llo", TypeCode::kNVarChar, "0668c3a96c6c6f"},
      {SqlType::kNVarChar, "a\U0001F600b", TypeCode::kNVarChar, "0861eda0bdedb88062"},
      {SqlType::kShortText, "short", TypeCode::kShortText, "0573686f7274"},
      {SqlType::kAlphanum, "12345", TypeCode::kAlphanum, "068a3132333435", 10},
      {SqlType::kAlphanum, "A1", TypeCode::kAlphanum, "03024131", 2},
      {SqlType::kVarBinary, "DEADbeef", TypeCode::kVarBinary, "04deadbeef"},
      {SqlType::kChar, "ab", TypeCode::kChar, "026162"},
      {SqlType::kDayDate, "2026-12-22", TypeCode::kDayDate, "864a0b00"},
      {SqlType::kSecondTime, "13:45:07", TypeCode::kSecondTime, "64c10000"},
      {SqlType::kSecondDate, "2026-12-22T13:45:07Z", TypeCode::kSecondDate, "e418bfe20e000000"},
      {SqlType::kLongDate, "2026-12-22T13:45:07.1234567Z", TypeCode::kLongDate, "084afc1ec461df08"},
      {SqlType::kLongDate, "2026-12-22T13:45:07.5Z", TypeCode::kLongDate, "c1be351fc461df08"},
      // NULL forms.
      {SqlType::kInteger, null, TypeCode::kInteger, "00"},
      {SqlType::kDecimal, null, TypeCode::kDecimal, "00000000000000000000000000000070"},
      {SqlType::kReal, null, TypeCode::kReal, "ffffffff"},
      {SqlType::kDouble, null, TypeCode::kDouble, "ffffffffffffffff"},
      {SqlType::kBoolean, null, TypeCode::kBoolean, "01"},
      {SqlType::kNVarChar, null, TypeCode::kNVarChar, "ff"},
      {SqlType::kAlphanum, null, TypeCode::kAlphanum, "ff"},
      {SqlType::kTimestamp, null, TypeCode::kTimestamp, "0000000000000000"},
      {SqlType::kDayDate, null, TypeCode::kDayDate, "deb93700"},
      {SqlType::kSecondTime, null, TypeCode::kSecondTime, "82510100"},
      {SqlType::kSecondDate, null, TypeCode::kSecondDate, "81db887749000000"},
      {SqlType::kLongDate, null, TypeCode::kLongDate, "01c00a49082aca2b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.type, c.value, c.code, c.alphanum_length), c.hex)
        << SqlTypeName(c.type) << " " << c.value.dump();
  }
}

TEST(Values, LengthIndicatorForms) {
  // The sizes sit on both sides of each switch. Up to 245 the length is a single byte. From 246 a
  // marker f6 precedes two bytes, low byte first, so 246 itself reads f6 f600. From 32768 a marker
  // f7 precedes four bytes.
  for (auto [n, prefix] : {std::pair<std::size_t, std::string>{245, "f5"},
                           {246, "f6f600"},
                           {32767, "f6ff7f"},
                           {32768, "f700800000"}}) {
    const std::string hex = Encode(SqlType::kVarChar, std::string(n, 'x'), TypeCode::kVarChar);
    EXPECT_EQ(hex.substr(0, prefix.size()), prefix) << n;
    // Both sides count hex digits: for n = 245 that is 2 + 490 = 492.
    EXPECT_EQ(hex.size(), prefix.size() + 2 * n);
  }
}

TEST(Values, RefusesValuesThatDoNotFitTheType) {
  struct Case {
    SqlType type;
    Json value;
    std::string error;
  };
  // The integer rows lie just outside their range, such as 256 for TINYINT, or at the unsigned
  // 64-bit maximum for BIGINT. 1e39 exceeds the largest float, about 3.4e38. DECIMAL refuses even
  // the JSON number 1.25 and accepts only strings. 1582-10-10 falls in the calendar switch, and
  // 00:30 on the first day of year 1 at +01:00 would be a UTC time before day 1.
  const std::vector<Case> cases = {
      {SqlType::kTinyInt, 256, "TINYINT value 256 is out of range"},
      {SqlType::kTinyInt, -1, "out of range"},
      {SqlType::kSmallInt, 32768, "out of range"},
      {SqlType::kInteger, "2147483648", "out of range"},
      {SqlType::kBigInt, "9223372036854775808", "out of range"},
      {SqlType::kBigInt, 18446744073709551615u, "out of range"},
      {SqlType::kBigInt, 1.5,
       "BIGINT takes an integer or a decimal integer string, got number 1.5"},
      {SqlType::kBigInt, "12x", "BIGINT takes an integer"},
      {SqlType::kDecimal, 1.25, "DECIMAL takes a decimal string"},
      {SqlType::kDecimal, "1.2.3", "invalid decimal"},
      {SqlType::kDecimal, "1" + std::string(40, '0'), "too many digits"},
      {SqlType::kReal, 1e39, "REAL value"},
      {SqlType::kDouble, "1.5", "DOUBLE takes a number"},
      {SqlType::kBoolean, 1, "BOOLEAN takes true or false"},
      {SqlType::kNVarChar, 5, "NVARCHAR takes a string"},
      {SqlType::kVarBinary, "abc", "odd length"},
      {SqlType::kVarBinary, "zz", "not hex"},
      {SqlType::kDate, "2026-02-29", "invalid date"},
      {SqlType::kDate, "1582-10-10", "invalid date"},
      {SqlType::kDate, "2026-12-22T00:00:00", "invalid date"},
      {SqlType::kTime, "24:00:00", "invalid time"},
      {SqlType::kTimestamp, "2026-12-22T13:45:07+1:00", "invalid timestamp"},
      {SqlType::kTimestamp, "0001-01-01T00:30:00+01:00", "invalid timestamp"},
  };
  for (const Case& c : cases) {
    Cell cell;
    Status s = ParseCell(c.value, c.type, cell);
    // Stops at the first accepted value, since there would be no message to search. The expected
    // text may be any fragment of the message.
    ASSERT_FALSE(s.ok()) << SqlTypeName(c.type) << " " << c.value.dump();
    EXPECT_NE(s.message().find(c.error), std::string::npos) << s.message();
  }
}

TEST(Calendar, DayNumbersFollowTheJulianThenGregorianCalendar) {
  EXPECT_EQ(DayNumber({1, 1, 1}), 1);
  // A purely Gregorian count would give 719163. Starting from the Julian 0001-01-01, which lies
  // two days earlier, gives 719165.
  EXPECT_EQ(DayNumber({1970, 1, 1}), 719165);
  // 739974 is 0x0b4a86, the value the DAYDATE row above expects for this date as "864a0b00".
  EXPECT_EQ(DayNumber({2026, 12, 22}), 739974);
  // The switch: 1582-10-04 (Julian) is followed by 1582-10-15 (Gregorian).
  EXPECT_EQ(DayNumber({1582, 10, 15}) - DayNumber({1582, 10, 4}), 1);
  // 1500 is a leap year in the Julian calendar, 1900 is not in the Gregorian one.
  EXPECT_TRUE(IsValidDate({1500, 2, 29}));
  EXPECT_FALSE(IsValidDate({1900, 2, 29}));
  EXPECT_TRUE(IsValidDate({2000, 2, 29}));
  // Every day number maps back to the date it came from.
  for (std::int64_t day = 1; day <= DayNumber({9999, 12, 31}); day += 37) {
    // Steps of 37 sample the range from day 1 to the end of year 9999 while keeping the test fast.
    // ASSERT stops at the first bad day instead of reporting thousands.
    const CivilDate d = DateOfDay(day);
    ASSERT_TRUE(IsValidDate(d)) << day;
    ASSERT_EQ(DayNumber(d), day);
  }
}

TEST(Calendar, TimestampsWithZoneOffsetsAreUtc) {
  // Subtracting the one-hour offset from 00:30 crosses midnight, so day, month and year all
  // change: the result is 23:30:00.25 on 2025-12-31.
  Result<DateTime> t = ParseTimestamp("2026-01-01T00:30:00.25+01:00");
  ASSERT_TRUE(t.ok()) << t.status().message();
  EXPECT_EQ(t->date.year, 2025);
  EXPECT_EQ(t->date.month, 12);
  EXPECT_EQ(t->date.day, 31);
  // The LL suffix makes the product 64-bit; 84600 seconds in nanoseconds would overflow a 32-bit
  // int.
  EXPECT_EQ(t->nanos_of_day, (23 * 3600 + 30 * 60) * 1'000'000'000LL + 250'000'000);
  // A blank instead of T and a missing zone are both accepted, and all nine fraction digits
  // survive. The remainder below drops the whole seconds.
  Result<DateTime> space = ParseTimestamp("2026-12-22 13:45:07.123456789");
  ASSERT_TRUE(space.ok());
  EXPECT_EQ(space->nanos_of_day % 1'000'000'000, 123456789);
}

TEST(Text, StatementTextAcceptsCesu8AndUtf8) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x80
  // escape. The six bytes are a surrogate pair, which is joined into one UTF-8 character.
  EXPECT_EQ(StatementText("a\xed\xa0\xbd\xed\xb8\x80"
                          "b"),
            "a\U0001F600b");
  EXPECT_EQ(StatementText("a\U0001F600b"), "a\U0001F600b");
  // A lone surrogate or broken bytes are kept as they are.
  EXPECT_EQ(StatementText("x\xed\xa0\xbd"), "x\xed\xa0\xbd");
  // The newline and the tab each become a backslash and a letter, so a statement stays on one log
  // line.
  EXPECT_EQ(EscapeForLog("SELECT\n\t1"), "SELECT\\n\\t1");
}

}  // namespace
}  // namespace moltrix::hdbsim
