// ASCII character classes without the locale: the settings' words, number words ("inf",
// "nan") and protocol names compare this way whatever the process's locale says, and
// hexadecimal digits read the same everywhere.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace moltrix {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` is `lower` (given in lower case) in any letter case.
constexpr bool EqualsAsciiNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace moltrix
