// CESU-8 ⇄ UTF-8. The two agree on every code point up to U+FFFF; above it CESU-8 writes
// the UTF-16 surrogate pair, each surrogate as a 3-byte sequence (6 bytes in all).
//
// Both directions convert only what they recognise and copy every other byte unchanged,
// so no input is lost and none makes them fail: a lone surrogate or an invalid sequence
// passes through as it came (a later UTF-8 check still sees it). Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::hdb {

// Appends `cesu8` converted to UTF-8 (surrogate pairs become 4-byte sequences).
void AppendCesu8AsUtf8(std::string_view cesu8, std::string& out);
std::string Cesu8ToUtf8(std::string_view cesu8);

// Appends `utf8` converted to CESU-8 (4-byte sequences become surrogate pairs).
void AppendUtf8AsCesu8(std::string_view utf8, std::string& out);
std::string Utf8ToCesu8(std::string_view utf8);

}  // namespace moltrix::hdb
