// Guessing the Content-Type of a body that its handler did not label.
//
// Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix::http {

// Looks at up to the first 512 bytes: an HTML document (after leading white space, a
// tag such as "<html", "<head", "<body", "<p" or "<!--" followed by a blank or ">",
// case-insensitive) gives "text/html; charset=utf-8"; "<?xml" gives
// "text/xml; charset=utf-8"; "%PDF-" gives "application/pdf"; other bytes without
// control characters (beyond white space) give "text/plain; charset=utf-8"; anything
// else "application/octet-stream".
std::string DetectContentType(std::string_view body);

}  // namespace moltrix::http
