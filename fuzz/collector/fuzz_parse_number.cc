// Differential fuzzing of the number reading behind parseStatus/parseConfigString: every
// value it gives must be what the C library reads from the same text without its
// underscores, and any text it takes must be one the C library takes in full.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/number.h"
#include "collector/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)moltrix::collector::parseStatus(text);
  (void)moltrix::collector::parseConfigString(text);
  const moltrix::ParsedNumber parsed = moltrix::ParseGoFloat(text);
  if (!parsed.ok()) return 0;
  const double* got = &parsed.value;

  std::string cleaned;
  for (char c : text) {
    if (c != '_') cleaned.push_back(c);
  }
  char* end = nullptr;
  const double want = std::strtod(cleaned.c_str(), &end);
  if (end != cleaned.c_str() + cleaned.size()) __builtin_trap();  // took what C would not
  if (std::isnan(want) != std::isnan(*got)) __builtin_trap();
  if (!std::isnan(want) && want != *got) __builtin_trap();
  return 0;
}
