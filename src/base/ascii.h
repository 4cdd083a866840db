// ASCII letter case without the locale: the settings' words, number words ("inf", "nan")
// and protocol names compare this way whatever the process's locale says.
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

}  // namespace moltrix
