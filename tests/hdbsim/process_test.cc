// The hdbsim program: exit status 2 with a message naming the fixture before listening,
// the "listening on" line, SIGTERM ending it with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using moltrix::testing::ChildProcess;
using moltrix::testing::TempDir;

// A failed start is recorded as a non-fatal failure that carries the start error, and null is
// still returned. Each caller therefore asserts on the pointer before it uses the child.
std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& args) {
  std::string error;
  auto child = ChildProcess::Start(HDBSIM_PATH, args, std::nullopt, &error);
  EXPECT_NE(child, nullptr) << error;
  return child;
}

TEST(Program, BadInvocationsExitWithStatus2BeforeListening) {
  const TempDir dir("hdbsim-program");
  const std::string bad = dir.Write("bad.json", R"({"statements": [{"sql": "S", "rows": [[1]]}]})");
  const std::string good = dir.Write("good.json", "{}");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are looked up as substrings of stderr, so an entry can give a full line or just its
  // fixed part. The log entry stops after the path and leaves the reason open.
  const std::vector<Case> cases = {
      {{"--fixture", bad, "--listen", "127.0.0.1:0"},
       "hdbsim: fixture " + bad + ": statements[0]: \"rows\" needs \"columns\"\n"},
      {{"--fixture", "/nonexistent.json"}, "hdbsim: fixture /nonexistent.json: cannot be read\n"},
      {{"--listen", "127.0.0.1:0"}, "--fixture is required"},
      {{"--fixture", good, "--listen", "nowhere"}, "invalid listen address \"nowhere\""},
      {{"--fixture", good, "--bogus"}, "unknown argument \"--bogus\""},
      {{"--fixture", good, "--log", "/nonexistent/dir/log"}, "hdbsim: log /nonexistent/dir/log: "},
  };
  for (const Case& c : cases) {
    auto child = Spawn(c.args);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(), 2) << child->err();
    EXPECT_NE(child->err().find(c.message), std::string::npos) << child->err();
    // A program that got as far as listening would have printed its line here.
    EXPECT_EQ(child->out(), "");
  }
}

TEST(Program, PrintsTheListeningLineAndEndsOnSigterm) {
  const TempDir dir("hdbsim-program");
  const std::string good = dir.Write("good.json", "{}");
  const std::string log = dir.File("events.log");
  // Covers both argument spellings, `--name=value` and `--name value`, in one run.
  auto child = Spawn({"--listen=127.0.0.1:0", "--fixture=" + good, "--log", log});
  ASSERT_TRUE(child);
  // Once the line is out, startup is over: the log check does not race it, and SIGTERM reaches a
  // server that is already listening.
  ASSERT_TRUE(child->WaitForOutLine("listening on ")) << child->err();
  EXPECT_TRUE(std::filesystem::exists(log)) << "the log file is created at start";
  EXPECT_EQ(child->Terminate(), 0);
  std::smatch m;
  const std::string out = child->out();
  // The pattern has to cover the whole output, so a second line or a missing newline fails. Group
  // 1 is the port.
  ASSERT_TRUE(std::regex_match(out, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)\n")))
      << "exactly one line: " << out;
  // Port 0 was asked for, so the line must show the port the system picked.
  EXPECT_NE(std::stoi(m[1]), 0);
}

}  // namespace
