// Canonical request paths. Decoding the %XX escapes of a path is PercentDecode in
// base/percent.h.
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

// Escapes a decoded path for a Location header: every byte other than ASCII letters,
// digits and -._~!$&'()*+,;=:@/ becomes %XX.
std::string EscapePath(std::string_view path);

}  // namespace moltrix::http
