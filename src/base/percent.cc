/*
 * Converts between raw bytes and their %XX form one byte at a time, with no notion of characters
 * or of URI structure. The caller's `keep` predicate decides what stays readable when encoding,
 * and `plus` decides how a bare "+" is read when decoding.
 */
#include "base/percent.h"

#include "base/ascii.h"

namespace moltrix {

void AppendPercentEncoded(std::string& out, std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  AppendPercentEncoded(out, text, keep);
  return out;
}

bool PercentDecode(std::string_view escaped, PlusSign plus, std::string& out) {
  // Cleared before reading, so `escaped` must not be a view into `out`. Decoding never lengthens
  // the text, so one reservation is enough.
  out.clear();
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '%') {
      if (i + 2 >= escaped.size()) return false;
      const int hi = HexDigitValue(escaped[i + 1]);
      const int lo = HexDigitValue(escaped[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop steps over the "%". "%2B" therefore yields a "+" even under
      // PlusSign::kBlank.
      i += 2;
    } else if (c == '+' && plus == PlusSign::kBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace moltrix
