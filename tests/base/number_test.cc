/*
 * Checks ParseGoFloat against one table of texts, each with its expected error and value. Syntax,
 * special words, hexadecimal forms, range and rounding share the same loop, so a new case needs
 * only a row. The error is compared for each row; the value is compared unless the text is
 * malformed, with NaN and the sign of zero handled apart.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace moltrix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using enum NumberError;

// For a syntax error the value is a filler 0 that the loop does not compare.
struct Case {
  std::string text;
  NumberError error;
  double value;  // checked with its sign; for a range error the signed infinity
};

// Rows can be worked by hand: -0x1.8_0p1_0 is -1.5 times 2^10, so -1536, and 1_23.50_0_0e+1_2 is
// 123.5e12, so 1.235e14. 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to
// the even one, 9007199254740992.
TEST(ParseGoFloat, ReadsWhatGoReads) {
  // The value is 1e-601, which underflows to 0 on its own; with e500 it must become 1e-101, so
  // neither the digits nor the exponent may be cut off or judged alone.
  const std::string long_zeros = "0." + std::string(600, '0') + "1";
  const Case cases[] = {
      // Decimal numbers.
      {"1", kNone, 1},
      {"-3", kNone, -3},
      {"+7", kNone, 7},
      {"0.5", kNone, 0.5},
      {".5", kNone, 0.5},
      {"2.", kNone, 2},
      {".", kSyntax, 0},
      {"1e3", kNone, 1000},
      {"1E+3", kNone, 1000},
      {"25e-1", kNone, 2.5},
      {"1e", kSyntax, 0},
      {"e3", kSyntax, 0},
      {"1.2.3", kSyntax, 0},
      {"+", kSyntax, 0},
      {"-", kSyntax, 0},
      {"--1", kSyntax, 0},
      {"1 ", kSyntax, 0},
      {"10s", kSyntax, 0},
      {"1 2", kSyntax, 0},
      // Underscores.
      {"1_000", kNone, 1000},
      {"1__000", kSyntax, 0},
      {"_1", kSyntax, 0},
      {"1_", kSyntax, 0},
      {"1_.5", kSyntax, 0},
      {"1._5", kSyntax, 0},
      {"-_1", kSyntax, 0},
      {"1_e3", kSyntax, 0},
      {"1e1_0", kNone, 1e10},
      // Words for the special values.
      {"NaN", kNone, kNaN},
      {"nan", kNone, kNaN},
      {"+nan", kSyntax, 0},
      {"-nan", kSyntax, 0},
      {"-Inf", kNone, -kInf},
      {"Infinity", kNone, kInf},
      {"+INF", kNone, kInf},
      {"infin", kSyntax, 0},
      {"in_f", kSyntax, 0},
      // Hexadecimal, with its mandatory binary exponent.
      {"0x10", kSyntax, 0},
      {"0x10p0", kNone, 16},
      {"0x1.8p1", kNone, 3},
      {"0X1P-2", kNone, 0.25},
      {"-0x1p4", kNone, -16},
      {"0x_1p0", kNone, 1},
      {"0x1_0p0", kNone, 16},
      {"0_x1p0", kSyntax, 0},
      {"0xp1", kSyntax, 0},
      {"0x1p", kSyntax, 0},
      {"0x.8p1", kNone, 1},
      {"0x1e1p0", kNone, 0x1e1},
      {"0x1p1_0", kNone, 1024},
      // Range: overflow is an error, underflow gives 0 or a subnormal; rounding is exact.
      {"1e309", kRange, kInf},
      {"-1e309", kRange, -kInf},
      {"0x1p1024", kRange, kInf},
      {"1e-400", kNone, 0},
      {"-1e-400", kNone, -0.0},
      {"0x1p-1080", kNone, 0},
      {"4.9406564584124654e-324", kNone, 4.9406564584124654e-324},
      {"1.7976931348623157e308", kNone, 1.7976931348623157e308},
      {"0e99999999999", kNone, 0},
      {"0.1", kNone, 0.1},
      {"9007199254740993", kNone, 9007199254740992.0},
      // More shapes and separators.
      {"-1.5", kNone, -1.5},
      {"+.5", kNone, 0.5},
      {"1.", kNone, 1},
      {"1E-3", kNone, 0.001},
      {"0x1p-2", kNone, 0.25},
      {"-0X1.8P1", kNone, -3},
      {"inf", kNone, kInf},
      {"-Infinity", kNone, -kInf},
      {"", kSyntax, 0},
      {"abc", kSyntax, 0},
      {"0x1", kSyntax, 0},
      {"1_23.50_0_0e+1_2", kNone, 1.235e14},
      {"0x_1_0p-1", kNone, 8},
      {"-0x1.8_0p1_0", kNone, -1536},
      {"1__0", kSyntax, 0},
      {"1e_1", kSyntax, 0},
      {"-NaN", kSyntax, 0},
      {" 1", kSyntax, 0},
      {"e5", kSyntax, 0},
      {"0x", kSyntax, 0},
      {"0x1p-1074", kNone, 4.9406564584124654e-324},
      {"1e-320", kNone, 1e-320},
      // Longer than any buffer on the way: still read whole.
      {long_zeros, kNone, 0},
      {"-" + long_zeros + "e-300", kNone, -0.0},
      {long_zeros + "e500", kNone, 1e-101},
      {"1" + std::string(600, '0'), kRange, kInf},
  };
  for (const Case& c : cases) {
    const ParsedNumber got = ParseGoFloat(c.text);
    EXPECT_EQ(got.error, c.error) << '"' << c.text << '"';
    // ok() must agree with the error, so it is false for a range error although that still carries
    // an infinity.
    EXPECT_EQ(got.ok(), c.error == kNone) << '"' << c.text << '"';
    if (c.error == kSyntax) continue;
    // NaN differs from itself, so EXPECT_EQ would fail even on a right result.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got.value)) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
      // -0.0 equals 0.0, so only the sign bit shows that -1e-400 underflowed to negative zero.
      EXPECT_EQ(std::signbit(got.value), std::signbit(c.value)) << '"' << c.text << '"';
    }
  }
}

}  // namespace
}  // namespace moltrix
