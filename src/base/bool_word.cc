#include "base/bool_word.h"

#include <cctype>

namespace moltrix {
namespace {

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<bool> ParseBoolWord(std::string_view word) {
  if (word == "1" || EqualsIgnoringCase(word, "true")) return true;
  if (word == "0" || EqualsIgnoringCase(word, "false")) return false;
  return std::nullopt;
}

}  // namespace moltrix
