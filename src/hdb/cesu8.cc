/*
 * Rewrites text between UTF-8 and CESU-8 in one forward pass per call. Both Append functions copy
 * the longest run that cannot need conversion, then look at the byte that stopped the run: a full
 * match is converted and skipped whole, anything else is passed on as one byte and scanning
 * resumes right after it. Surrogate recognises half of a pair, and PutUtf8 writes code points for
 * both directions. The functions that return a string reserve space and call the Append ones.
 */
#include "hdb/cesu8.h"

#include <cstdint>

namespace moltrix::hdb {
namespace {

inline bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// A 3-byte sequence ED [A0-BF] xx holding a surrogate; returns it or 0.
inline std::uint32_t Surrogate(std::string_view s, std::size_t i) {
  if (i + 3 > s.size()) return 0;
  auto b0 = static_cast<unsigned char>(s[i]);
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  auto b2 = static_cast<unsigned char>(s[i + 2]);
  // The second byte must be A0..BF: ED 80 to ED 9F start the ordinary characters U+D000 to U+D7FF,
  // which both encodings share.
  if (b0 != 0xED || (b1 & 0xE0) != 0xA0 || !IsCont(b2)) return 0;
  return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

void PutUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void AppendCesu8AsUtf8(std::string_view s, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Copy the run of bytes that cannot start a surrogate in one go.
    std::size_t j = i;
    while (j < n && static_cast<unsigned char>(s[j]) != 0xED) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    std::uint32_t hi = Surrogate(s, i);
    if (hi >= 0xD800 && hi <= 0xDBFF) {
      std::uint32_t lo = i + 6 <= n ? Surrogate(s, i + 3) : 0;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Example: ED A0 BD ED B8 80 gives hi 0xD83D and lo 0xDE00, so 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        PutUtf8(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00), out);
        i += 6;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
}

std::string Cesu8ToUtf8(std::string_view cesu8) {
  std::string out;
  out.reserve(cesu8.size());
  AppendCesu8AsUtf8(cesu8, out);
  return out;
}

void AppendUtf8AsCesu8(std::string_view s, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t j = i;
    while (j < n && (static_cast<unsigned char>(s[j]) & 0xF8) != 0xF0) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    if (i + 4 <= n && IsCont(static_cast<unsigned char>(s[i + 1])) &&
        IsCont(static_cast<unsigned char>(s[i + 2])) &&
        IsCont(static_cast<unsigned char>(s[i + 3]))) {
      std::uint32_t cp = ((static_cast<unsigned char>(s[i]) & 0x07u) << 18) |
                         ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                         ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                         (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      // Overlong forms (F0 80 ...) and values above U+10FFFF have no surrogate pair; subtracting
      // 0x10000 from them would wrap or give halves out of range.
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        // PutUtf8 does not refuse surrogates, and its 3-byte branch yields the form CESU-8 needs
        // for both.
        PutUtf8(0xD800 + (cp >> 10), out);
        PutUtf8(0xDC00 + (cp & 0x3FF), out);
        i += 4;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
}

std::string Utf8ToCesu8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  AppendUtf8AsCesu8(utf8, out);
  return out;
}

}  // namespace moltrix::hdb
