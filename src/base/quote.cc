/*
 * Walks the text once, copying printable characters and replacing the others with escapes. ASCII
 * is settled byte by byte; anything else goes through DecodeRune, whose validity and width decide
 * both the escape form and how far to advance. Quote is AppendQuoted on an empty string.
 */
#include "base/quote.h"

#include <cstdint>

#include "base/printable.h"
#include "base/utf8.h"

namespace moltrix {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first and zero-padded: 0x7 with two digits gives "07".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  // Covers the text and its two quotes; escapes may still grow the string. `text` must not view
  // `out`, whose storage can move here.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Fast path for ASCII, which is nearly everything that gets quoted.
      ++i;
      switch (b) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        default:
          break;
      }
      if (b < 0x20 || b == 0x7F) {
        out += "\\x";
        AppendHex(out, b, 2);
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    const DecodedRune r = DecodeRune(text.substr(i));
    if (!r.valid) {
      out += "\\x";
      AppendHex(out, b, 2);
      // Only one byte is passed over, so the bytes after it are tried afresh and a valid character
      // following a broken sequence survives.
      i += 1;
      continue;
    }
    if (IsPrintable(r.code)) {
      out.append(text.substr(i, r.width));
    } else if (r.code < 0x10000) {
      out += "\\u";
      AppendHex(out, r.code, 4);
    } else {
      out += "\\U";
      AppendHex(out, r.code, 8);
    }
    i += r.width;
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

}  // namespace moltrix
