// The boolean words that settings accept: "true", "false", "1" and "0", in any letter
// case. Pure function, safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace moltrix {

// The value the word stands for, or nothing for any other text (the empty one included).
std::optional<bool> ParseBoolWord(std::string_view word);

}  // namespace moltrix
