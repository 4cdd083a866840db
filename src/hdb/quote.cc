/*
 * Turns arbitrary bytes into a quoted, printable literal in one pass from left to right. GoQuote
 * asks DecodeRune for the character at the current position, then copies it, writes a short escape
 * or writes a hex escape, with Printable deciding for characters above ASCII. Invalid input never
 * fails the call; it is escaped byte by byte.
 */
#include "hdb/quote.h"

#include <cstdint>
#include <cstdio>

namespace moltrix::hdb {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 if invalid.
std::size_t DecodeRune(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t n = c < 0x80             ? 1
                  : (c & 0xE0) == 0xC0 ? 2
                  : (c & 0xF0) == 0xE0 ? 3
                  : (c & 0xF8) == 0xF0 ? 4
                                       : 0;
  // The length test comes before any continuation byte is read, so a sequence cut off at the end
  // of the string counts as invalid instead of being read past the end.
  if (n == 0 || i + n > s.size()) return 0;
  if (n == 1) {
    cp = c;
    return 1;
  }
  // The shift leaves just the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F,
  // giving 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Smallest code point for each length, indexed by n. It rejects overlong forms: C0 80 decodes to
  // 0, below the 0x80 that two bytes must reach. Surrogates and values above 0x10FFFF are refused
  // as well.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// An approximation of Go's unicode.IsPrint above ASCII: controls, spaces other than
// U+0020, format characters, separators, private use and non-characters are not printable.
bool Printable(std::uint32_t cp) {
  if (cp <= 0xA0) return false;  // C1 controls and the no-break space
  if (cp == 0xAD || cp == 0x1680 || cp == 0x205F || cp == 0x3000) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    std::size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      // Consumes one byte only, so decoding picks up again at the very next byte and a valid
      // character after a stray one is kept: FF 41 becomes \xff followed by A.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    if (cp < 0x80) {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", cp);
            out += buf;
          } else {
            out.push_back(static_cast<char>(cp));
          }
      }
    } else if (Printable(cp)) {
      out.append(s.data() + i, n);
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", cp);
      out += buf;
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace moltrix::hdb
