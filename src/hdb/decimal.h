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

// The exponent bias of the DECIMAL form and the most significant digits it holds.
inline constexpr int kDecimalExponentBias = 6176;
inline constexpr int kDecimalMaxDigits = 34;

inline bool IsNullDecimal(std::span<const std::uint8_t> b) {
  return b.size() == 16 && (b[15] & 0x70) == 0x70;
}

// "12.50" for mantissa 1250, exponent -2; "-3", "1200" for 12 × 10^2.
std::string FormatDecimal(std::span<const std::uint8_t> bytes16);

// A FIXED8/12/16 value (8, 12 or 16 bytes) with `fraction` digits after the point.
std::string FormatFixed(std::span<const std::uint8_t> bytes, int fraction);

}  // namespace moltrix::hdb
