#include "collector/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace moltrix::collector {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::optional<double> kNone = std::nullopt;

struct Case {
  std::string text;
  std::optional<double> want;
};

void ExpectSame(const std::optional<double>& got, const std::optional<double>& want,
                const std::string& text) {
  ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
  if (!want) return;
  if (std::isnan(*want)) {
    EXPECT_TRUE(std::isnan(*got)) << '"' << text << '"';
  } else {
    EXPECT_EQ(*got, *want) << '"' << text << '"';
    EXPECT_EQ(std::signbit(*got), std::signbit(*want)) << '"' << text << '"';
  }
}

TEST(ParseStatus, WordsAndNumbers) {
  const Case cases[] = {
      // The status words, exact and with case.
      {"YES", 1},
      {"ACTIVE", 1},
      {"TRUE", 1},
      {"NO", 0},
      {"FALSE", 0},
      {"ERROR", 0},
      {"UNKNOWN", 2},
      {"STARTING", 3},
      {"INITIALIZING", 3},
      {"STOPPING", 4},
      {"SYNCING", 4},
      {"yes", kNone},
      {"Yes", kNone},
      {" YES", kNone},
      {"YES ", kNone},
      {"YES;", kNone},
      {"", kNone},
      // Decimal numbers.
      {"1", 1},
      {"-3", -3},
      {"+7", 7},
      {"0.5", 0.5},
      {".5", 0.5},
      {"2.", 2},
      {".", kNone},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"25e-1", 2.5},
      {"1e", kNone},
      {"e3", kNone},
      {"1.2.3", kNone},
      {"+", kNone},
      {"-", kNone},
      {"--1", kNone},
      {"1 ", kNone},
      {"10s", kNone},
      {"1 2", kNone},
      // Underscores.
      {"1_000", 1000},
      {"1__000", kNone},
      {"_1", kNone},
      {"1_", kNone},
      {"1_.5", kNone},
      {"1._5", kNone},
      {"-_1", kNone},
      {"1_e3", kNone},
      {"1e1_0", 1e10},
      // Words for the special values.
      {"NaN", kNaN},
      {"nan", kNaN},
      {"+nan", kNone},
      {"-nan", kNone},
      {"-Inf", -kInf},
      {"Infinity", kInf},
      {"+INF", kInf},
      {"infin", kNone},
      {"in_f", kNone},
      // Hexadecimal, with its mandatory binary exponent.
      {"0x10", kNone},
      {"0x10p0", 16},
      {"0x1.8p1", 3},
      {"0X1P-2", 0.25},
      {"-0x1p4", -16},
      {"0x_1p0", 1},
      {"0x1_0p0", 16},
      {"0_x1p0", kNone},
      {"0xp1", kNone},
      {"0x1p", kNone},
      {"0x.8p1", 1},
      {"0x1e1p0", 0x1e1},
      {"0x1p1_0", 1024},
      // Range: overflow gives no value, underflow 0 or a subnormal; rounding is exact.
      {"1e309", kNone},
      {"-1e309", kNone},
      {"0x1p1024", kNone},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"0x1p-1080", 0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0e99999999999", 0},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},
  };
  for (const Case& c : cases) ExpectSame(parseStatus(c.text), c.want, c.text);
}

TEST(ParseConfigString, LogModeWords) {
  const Case cases[] = {
      {"overwrite", 1},     {"normal", 0},     {"2", 2},
      {"Overwrite", kNone}, {"NORMAL", kNone}, {"Normal", kNone},
      {"OVERWRITE", kNone}, {"", kNone},       {"YES", kNone},
      {"normal ", kNone},
  };
  for (const Case& c : cases) ExpectSame(parseConfigString(c.text), c.want, c.text);
}

}  // namespace
}  // namespace moltrix::collector
