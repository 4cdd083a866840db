/*
 * Pins ParseBoolWord to true, false, 1 and 0, letter case ignored, with nullopt keeping a bad word
 * apart from a false one.
 */
#include "base/bool_word.h"

#include <gtest/gtest.h>

namespace moltrix {
namespace {

TEST(BoolWord, AcceptsTheFourWordsInAnyCaseAndNothingElse) {
  for (const char* yes : {"true", "TRUE", "True", "tRuE", "1"}) {
    EXPECT_EQ(ParseBoolWord(yes), std::optional<bool>(true)) << yes;
  }
  for (const char* no : {"false", "FALSE", "False", "0"}) {
    EXPECT_EQ(ParseBoolWord(no), std::optional<bool>(false)) << no;
  }
  // Blanks are not trimmed, and 01 is not read as a number.
  for (const char* bad : {"", "yes", "no", "on", "t", "f", " true", "true ", "01", "2", "truee"}) {
    EXPECT_EQ(ParseBoolWord(bad), std::nullopt) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace moltrix
