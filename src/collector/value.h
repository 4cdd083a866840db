// Decoding of status words and setting texts into sample values.
//
// parseStatus: the database's status words ("YES", "ACTIVE", "SYNCING", ...) compared
// exactly, byte for byte and with case; any other text is read as a number.
// parseConfigString: "overwrite" → 1, "normal" → 0, any other text read as a number.
// parseNumber: the whole text as one number, read as a correctly rounded double:
//   [+|-] ( decimal | 0x hexadecimal with a mandatory binary exponent | inf | infinity )
//   or "nan" (any letter case, no sign); a single "_" may separate two digits or the
//   "0x" prefix from a digit; nothing may precede or follow. A magnitude beyond the
//   largest finite double is no number; one too small reads as 0 or a subnormal.
// An empty optional means "no value": the caller leaves its sample out.
//
// Pure functions: no logging, no state, safe from any number of threads.
#pragma once

#include <optional>
#include <string_view>

namespace moltrix::collector {

std::optional<double> parseStatus(std::string_view text);
std::optional<double> parseConfigString(std::string_view text);
std::optional<double> parseNumber(std::string_view text);

}  // namespace moltrix::collector
