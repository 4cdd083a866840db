// Reading a text as a number with Go's strconv.ParseFloat(s, 64) grammar, the one rule
// for every number read from the database (row targets and collector values alike):
//   [+|-] ( decimal | 0x hexadecimal with a mandatory binary exponent | inf | infinity )
//   or "nan" (any letter case, no sign); decimal and hexadecimal mantissas may lack
//   digits on one side of the point; a single "_" may stand between two digits or
//   between the "0x" prefix and a digit; nothing may precede or follow.
// The result is the correctly rounded double. A magnitude beyond the largest finite
// double is a range error (the value is then the signed infinity, as Go gives); one too
// small reads as 0 or a subnormal without error.
// Pure function: no allocation unless the text holds "_", safe from any thread.
#pragma once

#include <string_view>

namespace moltrix {

enum class NumberError { kNone, kSyntax, kRange };

struct ParsedNumber {
  double value = 0;
  NumberError error = NumberError::kNone;
  bool ok() const { return error == NumberError::kNone; }
};

ParsedNumber ParseGoFloat(std::string_view text);

}  // namespace moltrix
