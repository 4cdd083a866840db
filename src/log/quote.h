// Quoting of texts the way Go's strconv.Quote (and fmt's %q) writes them, shared by the
// logger's key=value values and the usage text's flag defaults.
//
// Quote wraps the text in double quotes; \" \\ \a \b \f \n \r \t \v are written with a
// backslash, other non-printable characters as \xHH (below U+0080), \uHHHH or
// \UHHHHHHHH, and each byte that is not part of valid UTF-8 as \xHH. Printable
// characters (letters, marks, numbers, punctuation, symbols and the ASCII blank) stay
// as they are. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::logging {

std::string Quote(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);

// True when a log value must be quoted: it holds a character other than an ASCII
// letter, digit or one of - . _ / @ ^ +. The empty text needs no quotes.
bool NeedsQuoting(std::string_view text);

// Appends the value bare or quoted, by NeedsQuoting.
void AppendValue(std::string& out, std::string_view text);

}  // namespace moltrix::logging
