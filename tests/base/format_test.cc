/*
 * Compares FormatDouble and FormatFloat with exact texts, as both the choice of plain or exponent
 * form and the digit count matter.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace moltrix {
namespace {

// Decimal exponents from -4 to 5 stay plain: 0.0001 and 999999 do, 0.00001 becomes 1e-05 and 1e6
// becomes 1e+06.
TEST(FormatDouble, PlainOrExponentByDecimalExponent) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-3, "-3"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {123456789, "1.23456789e+08"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
      {107374182400, "1.073741824e+11"},
      {2.5e-300, "2.5e-300"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.5, "-0.5"},
      {12345.678, "12345.678"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.v), c.want) << c.want;
}

// Widened to double, 0.1f would need the digits 0.10000000149011612; the float's own precision
// gives 0.1.
TEST(FormatFloat, UsesTheFloatsShortestDigits) {
  EXPECT_EQ(FormatFloat(1.5f), "1.5");
  EXPECT_EQ(FormatFloat(0.1f), "0.1");
  EXPECT_EQ(FormatFloat(3.4028235e38f), "3.4028235e+38");
}

}  // namespace
}  // namespace moltrix
