/*
 * Builds the quoted text in one pass over the input. Bytes with a short escape are handled first;
 * the rest goes through DecodeRune, and Printable then decides between copying the sequence and
 * writing it as hexadecimal. Every step consumes at least one byte, so malformed input cannot
 * stall the loop.
 */
#include "metrics/quote.h"

#include <cstdint>

namespace moltrix::metrics {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes there
// are not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeRune(std::string_view s, size_t i, uint32_t& rune) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  // Smallest value that needs this length. The bytes C0 AF decode to 0x2F, which is below 0x80, so
  // this overlong form is refused.
  uint32_t min;
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, rune = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, rune = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, rune = b0 & 0x07;
  } else {
    return 0;
  }
  // The subtraction cannot wrap, because callers pass i < s.size().
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (b & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

// Characters that are valid but not shown as themselves: the C1 controls, the soft
// hyphen, the line and paragraph separators, the byte-order mark and non-characters.
bool Printable(uint32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\a':
        out += "\\a";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\v':
        out += "\\v";
        ++i;
        continue;
      default:
        break;
    }
    uint32_t rune = 0;
    const size_t len = DecodeRune(s, i, rune);
    // An invalid sequence costs only its first byte and decoding resumes at the next one: C3
    // followed by "(" becomes \xc3(.
    if (len == 0 || rune < 0x80) {
      if (len != 0 && Printable(rune)) {
        out.push_back(c);
      } else {
        // char may be signed; without the cast a byte such as 0xC3 could give a negative index
        // into kHex.
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
      ++i;
      continue;
    }
    if (Printable(rune)) {
      out.append(s.substr(i, len));
    } else if (rune <= 0xFFFF) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(rune >> shift) & 0xF]);
    } else {
      // Of the runes above 0xFFFF, only non-characters get here; U+1FFFE becomes \U0001fffe.
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(rune >> shift) & 0xF]);
    }
    i += len;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

}  // namespace moltrix::metrics
