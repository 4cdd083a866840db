// Decoding of percent-escaped text (%XX) as URLs carry it: request paths, and the
// user, password, host and query of a data source name.
// Pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix {

// What a "+" stands for: itself (paths, user info, host) or a blank (query keys and
// values in application/x-www-form-urlencoded form).
enum class PlusSign { kItself, kBlank };

// Replaces `out` with `escaped` decoded: each "%" and the two hexadecimal digits after
// it (either case) become the byte they spell, any byte value included. Returns false
// when a "%" is not followed by two hexadecimal digits; `out` then holds the part
// decoded so far and must not be used.
bool PercentDecode(std::string_view escaped, PlusSign plus, std::string& out);

}  // namespace moltrix
