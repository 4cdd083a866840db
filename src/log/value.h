// How the key=value line form writes a value: bare when it is made only of safe
// characters, otherwise quoted the way Go's strconv.Quote does (base/quote.h).
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::logging {

// True when a log value must be quoted: it holds a character other than an ASCII
// letter, digit or one of - . _ / @ ^ +. The empty text needs no quotes.
bool NeedsQuoting(std::string_view text);

// Appends the value to `out`, bare or quoted, by NeedsQuoting.
void AppendValue(std::string& out, std::string_view text);

}  // namespace moltrix::logging
