// Percent-decoding of request paths and of the parts of a data source name.
#include "base/percent.h"

#include <gtest/gtest.h>

namespace moltrix {
namespace {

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
    std::string out = "left over";
    EXPECT_TRUE(PercentDecode(c.in, c.plus, out)) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(PercentDecode, RefusesBrokenEscapes) {
  for (const char* in : {"%", "/a%2", "%2", "/a%g0", "%0g", "a%%41", "%+1"}) {
    std::string out;
    EXPECT_FALSE(PercentDecode(in, PlusSign::kItself, out)) << in;
    EXPECT_FALSE(PercentDecode(in, PlusSign::kBlank, out)) << in;
  }
}

}  // namespace
}  // namespace moltrix
