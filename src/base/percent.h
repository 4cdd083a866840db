// Percent-escaped text (%XX) as URLs carry it: the byte classes of URIs, encoding (the
// user, password and parameters written into a data source name, paths sent back in a
// Location header) and decoding (request paths, and the user, password, host and query
// read from a data source name).
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moltrix {

// The URI byte classes: unreserved = ALPHA / DIGIT / "-" / "." / "_" / "~";
// sub-delims = "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "=".
constexpr bool IsUriUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}
constexpr bool IsUriSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Appends `text` to `out` with each byte for which `keep` is false written as "%" and two
// upper-case hexadecimal digits. By default only the unreserved bytes stay as they are,
// which makes the text safe as any part of a URI (user, password, query key or value).
void AppendPercentEncoded(std::string& out, std::string_view text,
                          bool (*keep)(unsigned char) = IsUriUnreserved);
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char) = IsUriUnreserved);

// What a "+" stands for: itself (paths, user info, host) or a blank (query keys and
// values in application/x-www-form-urlencoded form).
enum class PlusSign { kItself, kBlank };

// Replaces `out` with `escaped` decoded: each "%" and the two hexadecimal digits after
// it (either case) become the byte they spell, any byte value included. Returns false
// when a "%" is not followed by two hexadecimal digits; `out` then holds the part
// decoded so far and must not be used.
bool PercentDecode(std::string_view escaped, PlusSign plus, std::string& out);

}  // namespace moltrix
