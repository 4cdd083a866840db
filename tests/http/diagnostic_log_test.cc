#include "http/diagnostic_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moltrix::http {
namespace {

using Clock = DiagnosticLog::Clock;

TEST(DiagnosticLogTest, TenLinesASecondThenOneLineWithTheCount) {
  Clock::time_point now{};
  std::vector<std::string> lines;
  DiagnosticLog log([&](std::string_view line) { lines.emplace_back(line); }, [&] { return now; });

  std::optional<Clock::time_point> due;
  for (int i = 0; i < 25; ++i) {
    std::optional<Clock::time_point> d = log.Write("line " + std::to_string(i));
    if (i == 10) {
      due = d;  // the first one left out tells when to flush
    } else {
      EXPECT_FALSE(d) << i;
    }
    now += std::chrono::milliseconds(10);
  }
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.back(), "line 9");
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, Clock::time_point{} + DiagnosticLog::kWindow);

  log.Flush();  // the window has not ended yet
  EXPECT_EQ(lines.size(), 10u);
  now = *due;
  log.Flush();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(),
            "http: 15 more diagnostic lines left out (at most 10 a second are written)");
  log.Flush();
  EXPECT_EQ(lines.size(), 11u);

  // A new window: ten more lines are written; a line after its end tells its count first.
  for (int i = 0; i < 12; ++i) log.Write("again");
  EXPECT_EQ(lines.size(), 21u);
  now += DiagnosticLog::kWindow;
  log.Write("later");
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[21], "http: 2 more diagnostic lines left out (at most 10 a second are written)");
  EXPECT_EQ(lines[22], "later");
}

}  // namespace
}  // namespace moltrix::http
