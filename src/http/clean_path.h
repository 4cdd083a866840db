// Canonical request paths.
//
// Pure functions on text; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::http {

// The shortest path naming the same place as `path`, by purely lexical rules: runs of
// "/" become one, "." segments go, a ".." segment removes the segment before it (and
// is dropped at the root), and the result always begins with "/". A trailing "/" of a
// path longer than "/" is kept, so "/a/b/" stays a directory-style path. The empty
// path becomes "/".
std::string CleanPath(std::string_view path);

// Decodes %XX escapes of a request path. Fails (returns false) on a "%" that is not
// followed by two hexadecimal digits; `out` is then unspecified.
bool UnescapePath(std::string_view escaped, std::string& out);

// Escapes a decoded path for a Location header: every byte other than ASCII letters,
// digits and -._~!$&'()*+,;=:@/ becomes %XX.
std::string EscapePath(std::string_view path);

}  // namespace moltrix::http
