// Strict UTF-8 decoding: what a sequence decodes to and how many characters a text has
// when every invalid byte counts as one (the usage text pads columns by this count).
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace moltrix {
namespace {

TEST(Utf8, DecodeRune) {
  struct Case {
    std::string in;
    bool valid;
    char32_t code;
    size_t width;
  };
  const Case cases[] = {
      {"a", true, U'a', 1},
      {"\xc3\xa9x", true, 0xE9, 2},
      {"\xe2\x82\xac", true, 0x20AC, 3},
      {"\xf0\x9f\x98\x80", true, 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", true, 0x10FFFF, 4},
      {"\x80", false, 0, 1},  // lone continuation byte
      {"\xc3", false, 0, 1},  // truncated
      {"\xc3"
       "a",
       false, 0, 1},                      // continuation missing
      {"\xc0\x80", false, 0, 1},          // overlong NUL
      {"\xe0\x9f\xbf", false, 0, 1},      // overlong three-byte form
      {"\xed\xbf\xbf", false, 0, 1},      // surrogate
      {"\xf4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\xff", false, 0, 1},
  };
  for (const Case& c : cases) {
    const DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(r.valid, c.valid) << c.in;
    EXPECT_EQ(r.width, c.width) << c.in;
    if (c.valid) {
      EXPECT_EQ(r.code, c.code) << c.in;
    }
  }
}

TEST(Utf8, CountRunes) {
  EXPECT_EQ(CountRunes(""), 0u);
  EXPECT_EQ(CountRunes("abc"), 3u);
  EXPECT_EQ(CountRunes("caf\xc3\xa9 \xf0\x9f\x98\x80"), 6u);
  EXPECT_EQ(CountRunes("\xe2\x82"), 2u);  // two invalid bytes, two characters
  EXPECT_EQ(CountRunes("a\xff"
                       "b"),
            3u);
}

}  // namespace
}  // namespace moltrix
