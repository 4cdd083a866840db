// Exact decimal values: DECIMAL (16-byte decimal128 in its small-mantissa form) and the
// fixed-point types FIXED8/12/16 (little-endian two's-complement integer scaled by the
// column's fraction).
//
// DECIMAL bytes, little-endian 128-bit word: bits 0-112 mantissa, 113-126 exponent
// biased by 6176, 127 sign. NULL is (byte 15 & 0x70) == 0x70.
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace moltrix::hdb {

using Decimal128 = std::array<std::uint8_t, 16>;

inline bool IsNullDecimal(std::span<const std::uint8_t> b) {
  return b.size() == 16 && (b[15] & 0x70) == 0x70;
}
// The bytes that stand for NULL.
Decimal128 NullDecimal();

// "12.50" for mantissa 1250, exponent -2; "-3", "1200" for 12 × 10^2.
std::string FormatDecimal(std::span<const std::uint8_t> bytes16);
// Reads "[-+]digits[.digits][e[-+]digits]" keeping every digit as given ("12.50" keeps
// its exponent -2). Fails on other text, more than 34 significant digits or an exponent
// out of range.
Result<Decimal128> ParseDecimal(std::string_view text);

// A FIXED8/12/16 value (8, 12 or 16 bytes) with `fraction` digits after the point.
std::string FormatFixed(std::span<const std::uint8_t> bytes, int fraction);

}  // namespace moltrix::hdb
