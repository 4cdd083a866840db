#include "base/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii.h"

namespace moltrix {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return HexDigitValue(c) >= 0; }

// Go's rule for "_" in a number: each one stands between two digits, or between the
// "0x" prefix and a digit.
bool UnderscoresSeparateDigits(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    i = 2;
    saw = '0';
    hex = true;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (hex ? IsHex(c) : IsDigit(c)) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

constexpr ParsedNumber kSyntaxError{0, NumberError::kSyntax};

}  // namespace

ParsedNumber ParseGoFloat(std::string_view s) {
  // "_" is checked here and then dropped.
  std::string without_underscores;
  if (s.find('_') != std::string_view::npos) {
    if (!UnderscoresSeparateDigits(s)) return kSyntaxError;
    without_underscores.reserve(s.size());
    for (char c : s) {
      if (c != '_') without_underscores += c;
    }
    s = without_underscores;
  }
  std::string_view body = s;
  bool negative = false, signed_text = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    signed_text = true;
    body.remove_prefix(1);
  }
  if (EqualsAsciiNoCase(body, "inf") || EqualsAsciiNoCase(body, "infinity")) {
    return {negative ? -HUGE_VAL : HUGE_VAL};
  }
  if (!signed_text && EqualsAsciiNoCase(body, "nan")) return {std::nan("")};  // NaN takes no sign

  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  // The literal's shape is checked first: std::from_chars and strtod accept more than Go.
  std::size_t i = hex ? 2 : 0, mantissa_digits = 0;
  auto digit = [&](char c) { return hex ? IsHex(c) : IsDigit(c); };
  for (; i < body.size() && digit(body[i]); ++i) ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    for (++i; i < body.size() && digit(body[i]); ++i) ++mantissa_digits;
  }
  if (mantissa_digits == 0) return kSyntaxError;
  bool exponent = false;
  if (i < body.size() &&
      (hex ? (body[i] == 'p' || body[i] == 'P') : (body[i] == 'e' || body[i] == 'E'))) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < body.size() && IsDigit(body[i])) ++i;
    if (i == start) return kSyntaxError;
    exponent = true;
  }
  if (i != body.size() || (hex && !exponent)) return kSyntaxError;

  const std::string_view literal = hex ? body.substr(2) : body;
  double v = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v,
                                         hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // strtod tells overflow (an infinity) from underflow (zero or a subnormal, as in Go);
    // it reads the whole checked text, sign included.
    char buf[512];
    std::string owned;
    const char* text = buf;
    if (s.size() < sizeof buf) {
      std::memcpy(buf, s.data(), s.size());
      buf[s.size()] = 0;
    } else {
      owned.assign(s);
      text = owned.c_str();
    }
    v = std::strtod(text, nullptr);
    if (std::isinf(v)) return {v, NumberError::kRange};
    return {v};
  }
  if (ec != std::errc() || end != literal.data() + literal.size()) return kSyntaxError;
  return {negative ? -v : v};
}

}  // namespace moltrix
