// Percent-decoding of request paths and of the parts of a data source name.
#include "base/percent.h"

#include <gtest/gtest.h>

namespace moltrix {
namespace {

TEST(PercentEncode, KeepsOnlyTheClassAsked) {
  const std::string all_bytes = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  // By default every byte but the unreserved ones is escaped, and decoding gives it back.
  const std::string encoded = PercentEncode(all_bytes);
  // The unreserved bytes are 52 letters, 10 digits and four marks, 66 in all; the other 190 grow
  // to three bytes each, which makes 636.
  EXPECT_EQ(encoded.size(), 66 + 3 * (256 - 66));
  // These searches look at the borders of the kept ranges, where an off-by-one would show: / and :
  // enclose the digits, @ comes just before A.
  EXPECT_NE(encoded.find("%2F0123456789%3A"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("%40ABC"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("-.%2F"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("_%60abc"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("z%7B%7C%7D~%7F%80"), std::string::npos) << encoded;
  std::string decoded;
  // Even with kBlank the plus sign survives, because it was encoded as %2B.
  ASSERT_TRUE(PercentDecode(encoded, PlusSign::kBlank, decoded));
  EXPECT_EQ(decoded, all_bytes);

  EXPECT_EQ(PercentEncode("p@ss:w/rd %+&="), "p%40ss%3Aw%2Frd%20%25%2B%26%3D");
  std::string out = "user=";
  AppendPercentEncoded(out, "a b");
  EXPECT_EQ(out, "user=a%20b");
  const auto sub_delims_too = [](unsigned char c) {
    return IsUriUnreserved(c) || IsUriSubDelim(c);
  };
  EXPECT_EQ(PercentEncode("!$&'()*+,;=:@/?#[]\x7f", sub_delims_too),
            "!$&'()*+,;=%3A%40%2F%3F%23%5B%5D%7F");
}

TEST(PercentDecode, Decodes) {
  struct Case {
    std::string in;
    PlusSign plus;
    std::string want;
  };
  const Case cases[] = {
      {"", PlusSign::kItself, ""},
      {"/a%20b%2Fc", PlusSign::kItself, "/a b/c"},
      {"%c3%A9%00%FF", PlusSign::kItself, std::string("\xc3\xa9\0\xff", 4)},
      {"a+b%2B", PlusSign::kItself, "a+b+"},
      {"a+b%2B", PlusSign::kBlank, "a b+"},
      {"%25zz", PlusSign::kItself, "%zz"},  // a decoded "%" is not decoded again
  };
  for (const Case& c : cases) {
    // The old text must be gone afterwards, even for empty input: decoding replaces out rather
    // than appending to it.
    std::string out = "left over";
    EXPECT_TRUE(PercentDecode(c.in, c.plus, out)) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(PercentDecode, RefusesBrokenEscapes) {
  // A % needs two hexadecimal digits after it; %+1 catches a number parser that would take the
  // sign, and a%%41 one that skips the first % and decodes the rest.
  for (const char* in : {"%", "/a%2", "%2", "/a%g0", "%0g", "a%%41", "%+1"}) {
    std::string out;
    EXPECT_FALSE(PercentDecode(in, PlusSign::kItself, out)) << in;
    EXPECT_FALSE(PercentDecode(in, PlusSign::kBlank, out)) << in;
  }
}

}  // namespace
}  // namespace moltrix
