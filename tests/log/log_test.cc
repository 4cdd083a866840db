// The logger: message styles, both line forms byte for byte, the threshold, fatal
// entries, failed writes and whole-line writes from many threads.
#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace moltrix::logging {
namespace {

using Clock = std::chrono::system_clock;

// 2026-12-22T13:03:01Z
const Clock::time_point kStart = Clock::from_time_t(1797944581);

// Sets TZ for one scope and puts the old value back. The zone belongs to the whole process, so no
// other thread may be using the time functions meanwhile.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    // A TZ that was unset is removed again, because an empty TZ would not mean the same.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// A logger whose entries land in `lines`, with a clock the test moves.
struct Capture {
  explicit Capture(bool terminal) {
    Output o;
    // `lines` is filled without a lock, so EntriesFromManyThreadsStayWhole depends on the logger
    // calling this for one entry at a time.
    o.write = [this](std::string_view entry) {
      if (fail) return Status::Error("write /dev/stderr: broken pipe");
      lines.emplace_back(entry);
      return Status::Ok();
    };
    o.is_terminal = [this, terminal] {
      ++terminal_checks;
      return terminal;
    };
    o.report_failure = [this](std::string_view r) { reports.emplace_back(r); };
    o.now = [this] { return now; };
    logger = std::make_unique<Logger>(o);
  }

  Clock::time_point now = kStart;
  bool fail = false;
  int terminal_checks = 0;
  std::vector<std::string> lines, reports;
  // Declared last so that it is destroyed first, while the members its callbacks use still exist.
  std::unique_ptr<Logger> logger;
};

TEST(LogMessage, Styles) {
  const Status err = Status::Error("dial tcp: refused");
  EXPECT_EQ(JoinLine({"Error scraping:", err}), "Error scraping: dial tcp: refused");
  EXPECT_EQ(JoinLine({"n", 3, -7L, 2.5, 1e6, true, 'c', std::string("s")}),
            "n 3 -7 2.5 1e+06 true c s");
  EXPECT_EQ(JoinLine({}), "");
  // Plain style: a blank only between two operands neither of which is a text.
  EXPECT_EQ(JoinPlain({"a", 1, 2, "b", err, err, 0.5}),
            "a1 2bdial tcp: refused dial tcp: refused 0.5");
  EXPECT_EQ(JoinPlain({err}), "dial tcp: refused");
  EXPECT_EQ(Sprintf("(version=%s, n=%d)", "1.0", 12), "(version=1.0, n=12)");
  EXPECT_EQ(Sprintf("%s", std::string(1000, 'x').c_str()).size(), 1000u);
}

TEST(Logger, KeyValueForm) {
  // POSIX counts offsets westward, so CET-1 is one hour ahead of UTC and 13:03:01Z prints as
  // 14:03:01+01:00.
  ZoneGuard zone("CET-1");
  Capture cap(false);
  Logger& log = *cap.logger;
  log.Write(Level::kInfo, "Starting moltrix (version=0.1.0, branch=, revision=abc)");
  log.Write(Level::kWarning, "invalid log level from env var, using info",
            std::vector<Field>{{"log-level-value", "verbose"}});
  // An empty message leaves out msg altogether, fields come out sorted by key, an empty value
  // stays bare as a=, and a field named msg is renamed to fields.msg even though this entry has no
  // message to clash with.
  log.Write(Level::kError, "", std::vector<Field>{{"b", "two words"}, {"a", ""}, {"msg", "x"}});
  log.Write(Level::kInfo, "Enabled scrapers:");
  log.Write(Level::kInfo, " --collect.sys_m_disks");
  // The line end is kept but escaped, so the entry still takes one line; the terminal form drops
  // it.
  log.Write(Level::kInfo, "line\n");
  const std::vector<std::string> want = {
      "time=\"2026-12-22T14:03:01+01:00\" level=info "
      "msg=\"Starting moltrix (version=0.1.0, branch=, revision=abc)\"\n",
      "time=\"2026-12-22T14:03:01+01:00\" level=warning "
      "msg=\"invalid log level from env var, using info\" log-level-value=verbose\n",
      "time=\"2026-12-22T14:03:01+01:00\" level=error a= b=\"two words\" fields.msg=x\n",
      "time=\"2026-12-22T14:03:01+01:00\" level=info msg=\"Enabled scrapers:\"\n",
      "time=\"2026-12-22T14:03:01+01:00\" level=info msg=\" --collect.sys_m_disks\"\n",
      "time=\"2026-12-22T14:03:01+01:00\" level=info msg=\"line\\n\"\n",
  };
  EXPECT_EQ(cap.lines, want);
  EXPECT_EQ(cap.terminal_checks, 1);
}

TEST(Logger, TimeZones) {
  {
    ZoneGuard zone("UTC0");
    Capture cap(false);
    cap.logger->Write(Level::kInfo, "x");
    EXPECT_EQ(cap.lines.at(0), "time=\"2026-12-22T13:03:01Z\" level=info msg=x\n");
  }
  {
    // The angle brackets let the zone's name hold a sign and digits; 3:30 west of UTC turns
    // 13:03:01 into 09:33:01.
    ZoneGuard zone("<-0330>3:30");
    Capture cap(false);
    cap.now += std::chrono::milliseconds(999);  // whole seconds only
    cap.logger->Write(Level::kInfo, "x");
    EXPECT_EQ(cap.lines.at(0), "time=\"2026-12-22T09:33:01-03:30\" level=info msg=x\n");
  }
}

TEST(Logger, TerminalForm) {
  Capture cap(true);
  Logger& log = *cap.logger;
  // The brackets hold whole seconds since the logger was made at kStart, cut and not rounded: 3.9
  // s gives 0003. Four digits are a minimum, as 12345 shows further down.
  cap.now = kStart + std::chrono::milliseconds(3900);
  log.Write(Level::kInfo, "Listening on :9460\n");
  cap.now = kStart + std::chrono::seconds(12345);
  // The message has 42 characters, so two blanks pad it to 44; one more follows the padding and
  // one precedes each field, which makes four before `a`. Fields are sorted here too.
  log.Write(Level::kWarning, "invalid log level from env var, using info",
            std::vector<Field>{{"log-level-value", "very verbose"}, {"a", "1"}});
  log.Write(Level::kError, std::string(50, 'e'));
  // Write with kFatal only writes the entry; the process goes on.
  log.Write(Level::kFatal, "caf\xc3\xa9");
  const std::string pad44 = std::string(44 - 18, ' ');
  const std::vector<std::string> want = {
      "\x1b[36mINFO\x1b[0m[0003] Listening on :9460" + pad44 + " \n",
      "\x1b[33mWARN\x1b[0m[12345] invalid log level from env var, using info  "
      "  \x1b[33ma\x1b[0m=1 \x1b[33mlog-level-value\x1b[0m=\"very verbose\"\n",
      "\x1b[31mERRO\x1b[0m[12345] " + std::string(50, 'e') + " \n",
      // Padding counts characters, not bytes.
      "\x1b[31mFATA\x1b[0m[12345] caf\xc3\xa9" + std::string(40, ' ') + " \n",
  };
  EXPECT_EQ(cap.lines, want);
}

TEST(Logger, Threshold) {
  Capture cap(false);
  Logger& log = *cap.logger;
  EXPECT_EQ(log.level(), Level::kInfo);
  Entry(log).Debug("dropped");
  Entry(log).Logf(Level::kDebug, "dropped %d", 1);
  Entry(log).Info("kept");
  log.SetLevel(Level::kDebug);
  Entry(log).Logf(Level::kDebug, "database config: %s", "{Host:h}");
  Entry(log).Trace("dropped");
  log.SetLevel(Level::kError);
  Entry(log).Warning("dropped");
  Entry(log).WithField("k", 1).Error("kept", 2);
  ASSERT_EQ(cap.lines.size(), 3u);
  EXPECT_NE(cap.lines[0].find("level=info msg=kept\n"), std::string::npos);
  EXPECT_NE(cap.lines[1].find("level=debug msg=\"database config: {Host:h}\"\n"),
            std::string::npos);
  EXPECT_NE(cap.lines[2].find("level=error msg=\"kept 2\" k=1\n"), std::string::npos);
  EXPECT_EQ(LevelWord(Level::kWarning), "warning");
}

TEST(Logger, FailedWriteIsReportedAndLoggingGoesOn) {
  Capture cap(false);
  cap.fail = true;
  cap.logger->Write(Level::kInfo, "lost");
  cap.fail = false;
  cap.logger->Write(Level::kInfo, "kept");
  EXPECT_EQ(cap.reports,
            std::vector<std::string>{"Failed to write to log, write /dev/stderr: broken pipe\n"});
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_NE(cap.lines[0].find("msg=kept"), std::string::npos);
}

TEST(Logger, EntriesFromManyThreadsStayWhole) {
  Capture cap(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) Entry(*cap.logger).Info("thread", t, "entry", i);
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_EQ(cap.lines.size(), 1600u);
  for (const std::string& l : cap.lines) {
    ASSERT_EQ(l.rfind("time=\"", 0), 0u) << l;
    ASSERT_NE(l.find(" level=info msg=\"thread "), std::string::npos) << l;
    // The first line end is also the last character, so no entry was split or joined with another.
    ASSERT_EQ(l.find('\n'), l.size() - 1) << l;
  }
  EXPECT_EQ(cap.terminal_checks, 1);
}

TEST(LoggerDeathTest, FatalExitsWithStatusOne) {
  // This style starts the test program afresh for the child instead of going on from a fork, which
  // matters once earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is searched for anywhere in the child's stderr, so the time in front needs no
  // match. The SetLevel below runs in the child alone and leaves this process's level as it was.
  EXPECT_EXIT(Fatal(Status::Error("listen tcp :9460: bind: address already in use")),
              ::testing::ExitedWithCode(1),
              "level=fatal msg=\"listen tcp :9460: bind: address already in use\"\n");
  // Dropped by the threshold, the exit happens all the same, silently.
  EXPECT_EXIT(
      {
        SetLevel(Level::kPanic);
        Fatal("never shown");
      },
      ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
}  // namespace moltrix::logging
