// Log values in the key=value line form: bare when safe, otherwise Go-quoted.
#include "log/value.h"

#include <gtest/gtest.h>

namespace moltrix::logging {
namespace {

TEST(Value, BareOrQuoted) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"info", "info"},
      {"a-b.c_d/e@f^g+h09AZ", "a-b.c_d/e@f^g+h09AZ"},
      {"two words", R"("two words")"},
      {"k=v", R"("k=v")"},
      {":9460", R"(":9460")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"a\"b", R"("a\"b")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendValue(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

}  // namespace
}  // namespace moltrix::logging
