// Decoding one UTF-8 sequence the strict way: no overlong forms, no surrogates, nothing
// above U+10FFFF. Pure, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace moltrix {

struct DecodedRune {
  char32_t code = 0;
  size_t width = 1;    // bytes taken; 1 for an invalid byte
  bool valid = false;  // false: the first byte does not begin a valid sequence
};

// Decodes the sequence at the start of `s` (not empty).
DecodedRune DecodeRune(std::string_view s);

// The number of characters in `s`, an invalid byte counting as one.
size_t CountRunes(std::string_view s);

}  // namespace moltrix
