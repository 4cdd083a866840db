// Quoting of texts for error messages: double quotes with backslash escapes, the way
// Go's strconv.Quote writes them (\a \b \f \n \r \t \v \\ \", \xNN for other control
// bytes and for bytes that are not valid UTF-8, \uNNNN for non-printing characters),
// so that an error text stays one readable line whatever the input held.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::metrics {

std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace moltrix::metrics
