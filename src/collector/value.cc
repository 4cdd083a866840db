#include "collector/value.h"

#include <array>
#include <utility>

#include "base/number.h"

namespace moltrix::collector {
namespace {

constexpr std::array<std::pair<std::string_view, double>, 11> kStatusWords = {{
    {"YES", 1},
    {"NO", 0},
    {"UNKNOWN", 2},
    {"STARTING", 3},
    {"STOPPING", 4},
    {"TRUE", 1},
    {"FALSE", 0},
    {"ACTIVE", 1},
    {"ERROR", 0},
    {"INITIALIZING", 3},
    {"SYNCING", 4},
}};

// A text that is not a number, or one beyond the double range, gives no value.
std::optional<double> ReadNumber(std::string_view text) {
  const ParsedNumber n = ParseGoFloat(text);
  if (!n.ok()) return std::nullopt;
  return n.value;
}

}  // namespace

std::optional<double> parseStatus(std::string_view text) {
  for (const auto& [word, value] : kStatusWords) {
    if (text == word) return value;
  }
  return ReadNumber(text);
}

std::optional<double> parseConfigString(std::string_view text) {
  if (text == "overwrite") return 1.0;
  if (text == "normal") return 0.0;
  return ReadNumber(text);
}

}  // namespace moltrix::collector
