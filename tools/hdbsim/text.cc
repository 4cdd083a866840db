/*
 * Converts text between UTF-8 and CESU-8 by way of code points. Outgoing text is decoded strictly
 * and fails as a whole on the first bad sequence, while incoming statement text is scanned
 * leniently, rewriting complete surrogate pairs and copying the rest. Both directions share one
 * encoder.
 */
#include "text.h"

#include <cstdint>

namespace moltrix::hdbsim {
namespace {

// Encodes surrogate code points like any other three-byte value; Utf8ToCesu8 relies on this.
void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 character at `pos` (strictly: no overlong forms, no surrogates).
// Returns false on malformed input.
bool NextUtf8(std::string_view s, std::size_t& pos, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  std::size_t n;
  std::uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Must come before the loop, which reads n - 1 bytes past the first without a check of its own.
  if (s.size() - pos < n) return false;
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` catches overlong forms: C1 81 decodes to 0x41, below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  pos += n;
  return true;
}

// A three-byte sequence encoding a surrogate at `pos`, or 0.
std::uint32_t SurrogateAt(std::string_view s, std::size_t pos) {
  if (s.size() - pos < 3) return 0;
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  const auto b1 = static_cast<std::uint8_t>(s[pos + 1]);
  const auto b2 = static_cast<std::uint8_t>(s[pos + 2]);
  // After ED, a second byte of A0 to BF gives D800 to DFFF: ED A0 BD yields D83D.
  if (b0 != 0xED || (b1 & 0xE0) != 0xA0 || (b2 & 0xC0) != 0x80) return 0;
  return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

}  // namespace

bool Utf8ToCesu8(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::uint32_t cp;
    if (!NextUtf8(utf8, pos, cp)) return false;
    if (cp < 0x10000) {
      AppendUtf8(cp, out);
    } else {
      // U+1F600 leaves 0xF600 here, whose upper bits give D83D and lower ten bits DE00.
      cp -= 0x10000;
      AppendUtf8(0xD800 | (cp >> 10), out);
      AppendUtf8(0xDC00 | (cp & 0x3FF), out);
    }
  }
  return true;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    const auto b = static_cast<std::uint8_t>(c);
    // Continuation bytes add nothing; a lead byte from F0 up starts a four-byte character, hence
    // two units.
    if ((b & 0xC0) != 0x80) n += (b >= 0xF0) ? 2 : 1;
  }
  return n;
}

std::string StatementText(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::uint32_t hi = SurrogateAt(in, pos);
    // A high surrogate without a low one right after it falls through and is copied byte by byte.
    if (hi >= 0xD800 && hi <= 0xDBFF) {
      const std::uint32_t lo = SurrogateAt(in, pos + 3 <= in.size() ? pos + 3 : in.size());
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00), out);
        pos += 6;
        continue;
      }
    }
    out += in[pos++];
  }
  return out;
}

// Neither byte value occurs inside a multi-byte UTF-8 character, so working byte by byte splits
// none.
std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace moltrix::hdbsim
