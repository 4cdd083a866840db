#include "hdb/decimal.h"

#include <algorithm>

namespace moltrix::hdb {
namespace {

__extension__ typedef unsigned __int128 U128;

std::string Digits(U128 v) {
  if (v == 0) return "0";
  char buf[48];
  int n = 0;
  while (v != 0) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string out(buf, static_cast<std::size_t>(n));
  std::reverse(out.begin(), out.end());
  return out;
}

// digits × 10^exponent as plain decimal text.
std::string Place(bool negative, std::string digits, int exponent) {
  std::string out;
  if (negative && digits != "0") out.push_back('-');
  if (exponent >= 0) {
    out += digits;
    if (digits != "0") out.append(static_cast<std::size_t>(exponent), '0');
    return out;
  }
  std::size_t frac = static_cast<std::size_t>(-exponent);
  if (digits.size() <= frac) {
    out += "0.";
    out.append(frac - digits.size(), '0');
    out += digits;
  } else {
    out.append(digits, 0, digits.size() - frac);
    out.push_back('.');
    out.append(digits, digits.size() - frac, std::string::npos);
  }
  return out;
}

}  // namespace

std::string FormatDecimal(std::span<const std::uint8_t> b) {
  if (b.size() != 16) return "?";
  U128 w = 0;
  for (int i = 15; i >= 0; --i) w = (w << 8) | b[static_cast<std::size_t>(i)];
  bool negative = (w >> 127) != 0;
  int exponent = static_cast<int>((w >> 113) & 0x3FFF) - kDecimalExponentBias;
  U128 mantissa = w & ((U128{1} << 113) - 1);
  return Place(negative, Digits(mantissa), exponent);
}

std::string FormatFixed(std::span<const std::uint8_t> b, int fraction) {
  if (b.empty() || b.size() > 16) return "?";
  U128 w = 0;
  for (std::size_t i = b.size(); i-- > 0;) w = (w << 8) | b[i];
  bool negative = (b.back() & 0x80) != 0;
  if (negative) {
    if (b.size() < 16) w |= ~U128{0} << (8 * b.size());  // sign-extend
    w = ~w + 1;
  }
  return Place(negative, Digits(w), -std::clamp(fraction, 0, 100));
}

}  // namespace moltrix::hdb
