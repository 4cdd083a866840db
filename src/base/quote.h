// Quoting of texts the way Go's strconv.Quote (and fmt's %q) writes them, for log
// values, flag defaults in the usage text and names or values shown in error texts.
//
// Quote wraps the text in double quotes; \" \\ \a \b \f \n \r \t \v are written with a
// backslash, other non-printable characters as \xHH (below U+0080), \uHHHH or
// \UHHHHHHHH, and each byte that is not part of valid UTF-8 (overlong forms, surrogates
// and code points above U+10FFFF included) as \xHH. Printable characters (letters,
// marks, numbers, punctuation, symbols and the ASCII blank; see printable.h) stay as
// they are, so the result is always one line of valid UTF-8.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix {

std::string Quote(std::string_view text);

// Appends the quoted text to `out`.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace moltrix
