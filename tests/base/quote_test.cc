// Quoting compared with what Go's strconv.Quote writes for the same bytes.
#include "base/quote.h"

#include <gtest/gtest.h>

namespace moltrix {
namespace {

TEST(Quote, MatchesGoQuote) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"a\"b\\\n\t\x01\x7f", R"("a\"b\\\n\t\x01\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space is not printable
      {"\xc2\xad", R"("\u00ad")"},      // soft hyphen (format character)
      {"\xe2\x80\x8b", R"("\u200b")"},  // zero-width space
      {"\xee\x80\x80", R"("\ue000")"},  // private use
      {"\xcd\xb8", R"("\u0378")"},      // unassigned
      {"e\xcc\x81", "\"e\xcc\x81\""},   // a combining mark stays
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // an encoded replacement character stays
      // Invalid UTF-8, byte by byte: lone continuation, truncated sequence, overlong
      // form, surrogate, beyond U+10FFFF.
      {"\x80", R"("\x80")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Quote, AppendKeepsWhatIsThere) {
  std::string out = "msg=";
  AppendQuoted(out, "a b");
  AppendQuoted(out, "\n");
  EXPECT_EQ(out, R"(msg="a b""\n")");
}

}  // namespace
}  // namespace moltrix
