/*
 * Table-driven checks of two parsers that turn text into an optional double. Each row pairs a text
 * with its expected result, kNone meaning rejected, and ExpectSame compares them and names the
 * text on a mismatch.
 */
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
  // Stops before an empty optional is dereferenced; it leaves only this helper, so the remaining
  // rows still run.
  ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
  if (!want) return;
  // NaN compares unequal even to itself, so it needs its own test.
  if (std::isnan(*want)) {
    EXPECT_TRUE(std::isnan(*got)) << '"' << text << '"';
  } else {
    EXPECT_EQ(*got, *want) << '"' << text << '"';
    // -0.0 == 0.0 holds, so the sign is compared separately; the "-1e-400" row depends on it.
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
      // Any other text is read as a number (its grammar is tested with ParseGoFloat).
      {"1", 1},
      {"-3", -3},
      {"1_000", 1000},
      {"0x1p4", 16},
      {"NaN", kNaN},
      {"-Inf", -kInf},
      {"10s", kNone},
      {"1e309", kNone},
      {"-1e-400", -0.0},
  };
  // Range limits differ by direction: 1e309 exceeds the largest double and is rejected, while
  // -1e-400 underflows to -0.0 and is accepted.
  for (const Case& c : cases) ExpectSame(parseStatus(c.text), c.want, c.text);
}

// The status word YES is rejected here, while "2" still parses as a number.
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
