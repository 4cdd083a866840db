/*
 * Compares the digits exactly and the words through EqualsAsciiNoCase, without trimming, so "True"
 * passes but " 1" gives nullopt.
 */
#include "base/bool_word.h"

#include "base/ascii.h"

namespace moltrix {

std::optional<bool> ParseBoolWord(std::string_view word) {
  if (word == "1" || EqualsAsciiNoCase(word, "true")) return true;
  if (word == "0" || EqualsAsciiNoCase(word, "false")) return false;
  return std::nullopt;
}

}  // namespace moltrix
