/*
 * Checks the text rules of the metrics code, partly by table: name syntax, joining name parts,
 * descriptor text, constant samples, UTF-8 and quoting. A Desc never fails on construction; it
 * keeps its first problem in error(), and NewConstMetric then refuses to build a sample from it.
 * Error texts show names and values quoted in the escape style that the last test pins down.
 */
#include <gtest/gtest.h>

#include "base/quote.h"
#include "metrics/desc.h"
#include "metrics/metric.h"

namespace moltrix::metrics {
namespace {

TEST(Names, MetricAndLabelNameRules) {
  struct Case {
    const char* name;
    // The rules differ in two places: a colon is accepted in metric names alone ("a:b", ":x"), and
    // a leading double underscore bars a label name but not a metric name ("__x"). A single
    // leading underscore passes both.
    bool metric, label;
  } cases[] = {
      {"hana_up", true, true},     {"a:b", true, false},  {"_x", true, true},
      {"__x", true, false},        {"9x", false, false},  {"", false, false},
      {"x9", true, true},          {"a-b", false, false}, {"Ab_C", true, true},
      {"h\xc3\xa9", false, false}, {":x", true, false},   {"a b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidMetricName(c.name), c.metric) << c.name;
    EXPECT_EQ(IsValidLabelName(c.name), c.label) << c.name;
  }
}

TEST(Names, BuildFQName) {
  EXPECT_EQ(BuildFQName("hana", "sys_m_disks", "total_size"), "hana_sys_m_disks_total_size");
  // An empty part is dropped together with its underscore, so this gives hana_up and not hana__up.
  EXPECT_EQ(BuildFQName("hana", "", "up"), "hana_up");
  EXPECT_EQ(BuildFQName("", "sub", "x"), "sub_x");
  EXPECT_EQ(BuildFQName("", "", "x"), "x");
}

TEST(DescTest, StringAndErrors) {
  Desc ok("hana_x", "Help \"q\".", {"host", "port"});
  EXPECT_TRUE(ok.error().ok());
  EXPECT_EQ(ok.String(),
            "Desc{fqName: \"hana_x\", help: \"Help \\\"q\\\".\", constLabels: {}, "
            "variableLabels: {host,port}}");

  Desc bad_name("1x", "h", {});
  EXPECT_EQ(bad_name.error().message(), "\"1x\" is not a valid metric name");
  Desc bad_label("x", "h", {"__a"});
  EXPECT_EQ(bad_label.error().message(), "\"__a\" is not a valid label name for metric \"x\"");
  // The third label repeats the first; both names are valid by themselves, so the repetition alone
  // causes the error.
  Desc twice("x", "h", {"a", "b", "a"});
  EXPECT_FALSE(twice.error().ok());
  EXPECT_NE(twice.error().message().find("duplicate label name \"a\""), std::string::npos);
}

TEST(ConstMetric, BuildsOrRefuses) {
  Desc d("hana_x", "h", {"a", "b"});
  auto s = NewConstMetric(d, ValueType::kCounter, 2.5, {"x", "y"});
  ASSERT_TRUE(s.ok());
  // The sample points at d and holds no copy, so d has to outlive it.
  EXPECT_EQ(s->desc, &d);
  EXPECT_EQ(s->type, ValueType::kCounter);
  EXPECT_EQ(s->value, 2.5);
  EXPECT_EQ(s->label_values, (std::vector<std::string>{"x", "y"}));

  auto few = NewConstMetric(d, ValueType::kGauge, 1, {"x"});
  EXPECT_EQ(few.status().message(),
            "inconsistent label cardinality: expected 2 label values but got 1 in "
            "[]string{\"x\"}");
  // The byte ff cannot occur in UTF-8, and the message shows it escaped.
  auto bad = NewConstMetric(d, ValueType::kGauge, 1, {"x", "\xff"});
  EXPECT_EQ(bad.status().message(), "label value \"\\xff\" is not valid UTF-8");

  // No labels are declared and none are passed, so the bad name is the only ground for refusal.
  Desc invalid("0x", "h", {});
  EXPECT_FALSE(NewConstMetric(invalid, ValueType::kGauge, 1, {}).ok());
}

TEST(Utf8, Validation) {
  struct Case {
    // A std::string with an explicit length keeps all 10 bytes of the case with a NUL inside; a
    // plain C string would end after "nul".
    std::string s;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain ascii longer than eight bytes", true},
      {"caf\xc3\xa9 and more ascii after it", true},
      {"\xe2\x82\xac", true},       // euro sign
      {"\xf0\x9f\x98\x80", true},   // emoji
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"ascii ascii ascii \x80", false},
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.s), c.ok) << Quote(c.s);
}

TEST(QuoteTest, GoStyleEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

}  // namespace
}  // namespace moltrix::metrics
