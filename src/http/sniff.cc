/*
 * Guesses a media type from the start of a body by trying markup first, then a fixed signature,
 * then a scan for binary bytes. The first test that succeeds decides, so the scan only sees bodies
 * that nothing before it has claimed, and plain text is what remains.
 */
#include "http/sniff.h"

#include <array>
#include <cctype>

namespace moltrix::http {

namespace {

bool IsWhiteSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// `tag` in upper case; matches case-insensitively and wants a blank or ">" after it.
bool StartsWithTag(std::string_view data, std::string_view tag) {
  // The extra byte is the one read as `after`, so "<p" at the very end of the data is no match,
  // while "<p>" is.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(data[i])) != tag[i]) return false;
  }
  char after = data[tag.size()];
  return after == ' ' || after == '>';
}

}  // namespace

std::string DetectContentType(std::string_view body) {
  std::string_view data = body.substr(0, 512);
  size_t skip = 0;
  while (skip < data.size() && IsWhiteSpace(static_cast<unsigned char>(data[skip]))) ++skip;
  std::string_view rest = data.substr(skip);

  static constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  // The order of the tags does not matter: "<B" cannot claim "<body>", since the byte after it is
  // "o".
  for (std::string_view tag : kHtmlTags) {
    if (StartsWithTag(rest, tag)) return "text/html; charset=utf-8";
  }
  if (rest.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  // Tested on `data`, not `rest`: white space before "%PDF-" rules this type out.
  if (data.substr(0, 5) == "%PDF-") return "application/pdf";

  for (char ch : data) {
    auto c = static_cast<unsigned char>(ch);
    // Escape (0x1b) passes along with the white space, as do 0x7f and the bytes from 0x80 up, so
    // UTF-8 text stays text. An empty body has nothing to fail on and counts as plain text.
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace moltrix::http
