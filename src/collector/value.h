// Decoding of status words and setting texts into sample values.
//
// parseStatus: the database's status words ("YES", "ACTIVE", "SYNCING", ...) compared
// exactly, byte for byte and with case; any other text is read as a number.
// parseConfigString: "overwrite" → 1, "normal" → 0, any other text read as a number.
// A number is read whole with ParseGoFloat (base/number.h); a text it refuses, or a
// magnitude beyond the double range, is no value.
// An empty optional means "no value": the caller leaves its sample out.
//
// Pure functions: no logging, no state, safe from any number of threads.
#pragma once

#include <optional>
#include <string_view>

namespace moltrix::collector {

std::optional<double> parseStatus(std::string_view text);
std::optional<double> parseConfigString(std::string_view text);

}  // namespace moltrix::collector
