// Go-style quoting (strconv.Quote): double quotes, backslash escapes \a \b \f \n \r \t \v
// \\ \", \xNN for invalid UTF-8 bytes and ASCII controls, \u/\U for other non-printable
// characters. Used where error texts show a column name or a delivered value.
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::hdb {

std::string GoQuote(std::string_view s);

}  // namespace moltrix::hdb
