// Text conversions between the fixture (UTF-8) and the wire (CESU-8).
//
// CESU-8 writes characters up to U+FFFF as UTF-8 does and a character above U+FFFF as
// its two UTF-16 surrogates, three bytes each. The simulator sends text that way and
// accepts statement text in either form (some clients send UTF-8). Pure functions;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::hdbsim {

// UTF-8 → CESU-8. Fails (returns false) on malformed UTF-8, leaving `out` unspecified.
bool Utf8ToCesu8(std::string_view utf8, std::string& out);

// Characters as the protocol counts them in metadata lengths: a character above U+FFFF
// counts as two. `utf8` must be valid UTF-8.
std::size_t Utf16Length(std::string_view utf8);

// Statement text as received → UTF-8: surrogate pairs written CESU-8-style become one
// four-byte UTF-8 character; every other byte is kept as it is.
std::string StatementText(std::string_view received);

// The --log form of a statement: newline as \n and tab as \t.
std::string EscapeForLog(std::string_view text);

}  // namespace moltrix::hdbsim
