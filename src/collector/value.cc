#include "collector/value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace moltrix::collector {
namespace {

constexpr std::array<std::pair<std::string_view, double>, 11> kStatusWords = {{
    {"YES", 1},
    {"NO", 0},
    {"UNKNOWN", 2},
    {"STARTING", 3},
    {"STOPPING", 4},
    {"TRUE", 1},
    {"FALSE", 0},
    {"ACTIVE", 1},
    {"ERROR", 0},
    {"INITIALIZING", 3},
    {"SYNCING", 4},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool HasHexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && Lower(s[1]) == 'x'; }

// A "_" must stand between two digits (hexadecimal digits after a "0x" prefix), or
// between the prefix and a digit. `s` has no sign.
bool UnderscoresOk(std::string_view s) {
  const bool hex = HasHexPrefix(s);
  std::size_t i = 0;
  char saw = '^';  // '^' start, '0' digit (or prefix), '_' underscore, '!' other
  if (hex) {
    i = 2;
    saw = '0';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || (hex && IsHexDigit(c))) {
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

// Checks "digits [. digits]" with at least one digit in all, from `pos`; on success
// sets `pos` past the mantissa and `lead_power` to the power (in digits of the base)
// of the first non-zero digit, or INT_MIN when every digit is zero.
bool ScanMantissa(std::string_view s, std::size_t& pos, bool hex, long long& lead_power) {
  std::size_t digits = 0;
  long long integer_digits = 0;
  bool seen_point = false;
  long long first_nonzero = -1;  // index among the digits
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (hex ? IsHexDigit(c) : IsDigit(c)) {
      if (first_nonzero < 0 && c != '0') first_nonzero = static_cast<long long>(digits);
      ++digits;
      if (!seen_point) ++integer_digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  lead_power = first_nonzero < 0 ? std::numeric_limits<long long>::min()
                                 : integer_digits - 1 - first_nonzero;
  return true;
}

// Checks "[+|-] digits" from `pos` to the end; sets `value` saturated to +-1e9.
bool ScanExponent(std::string_view s, std::size_t pos, long long& value) {
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos >= s.size()) return false;
  long long v = 0;
  for (; pos < s.size(); ++pos) {
    if (!IsDigit(s[pos])) return false;
    if (v < 1'000'000'000) v = v * 10 + (s[pos] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Reads an unsigned number (no underscores, no sign) in full.
std::optional<double> ReadUnsigned(std::string_view s) {
  if (EqualsIgnoringCase(s, "inf") || EqualsIgnoringCase(s, "infinity")) {
    return std::numeric_limits<double>::infinity();
  }
  const bool hex = HasHexPrefix(s);
  std::size_t pos = hex ? 2 : 0;
  long long lead_power = 0;
  if (!ScanMantissa(s, pos, hex, lead_power)) return std::nullopt;
  long long exponent = 0;
  if (pos < s.size()) {
    const char marker = Lower(s[pos]);
    if (marker != (hex ? 'p' : 'e')) return std::nullopt;
    if (!ScanExponent(s, pos + 1, exponent)) return std::nullopt;
  } else if (hex) {
    return std::nullopt;  // the binary exponent is mandatory
  }

  const std::string_view body = hex ? s.substr(2) : s;
  double value = 0;
  const auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, fmt);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range one way or the other: the magnitude tells which.
    if (lead_power == std::numeric_limits<long long>::min()) return 0.0;
    const long long magnitude = hex ? lead_power * 4 + exponent : lead_power + exponent;
    if (magnitude >= 0) return std::nullopt;  // overflow
    return 0.0;                               // underflow below the smallest subnormal
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
  if (EqualsIgnoringCase(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || !UnderscoresOk(rest)) return std::nullopt;

  std::optional<double> value;
  if (rest.find('_') == std::string_view::npos) {
    value = ReadUnsigned(rest);
  } else {
    std::string cleaned;
    cleaned.reserve(rest.size());
    for (char c : rest) {
      if (c != '_') cleaned.push_back(c);
    }
    value = ReadUnsigned(cleaned);
  }
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

std::optional<double> parseStatus(std::string_view text) {
  for (const auto& [word, value] : kStatusWords) {
    if (text == word) return value;
  }
  return parseNumber(text);
}

std::optional<double> parseConfigString(std::string_view text) {
  if (text == "overwrite") return 1.0;
  if (text == "normal") return 0.0;
  return parseNumber(text);
}

}  // namespace moltrix::collector
