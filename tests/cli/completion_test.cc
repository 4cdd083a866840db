// Completion candidates for partly typed command lines, and the hidden outputs reached
// through the parser.
#include "cli/completion.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/app.h"
#include "moltrix_flags.h"

namespace moltrix::cli {
namespace {

// Runs "--completion-bash WORDS..." through the parser; returns its standard output.
std::string Complete(std::vector<std::string> words, int* status = nullptr) {
  std::ostringstream out, err;
  Io io;
  io.out = &out;
  io.err = &err;
  App app("moltrix", io);
  testing::MoltrixFlags flags;
  flags.Declare(app);
  words.insert(words.begin(), "--completion-bash");
  const std::optional<int> s = app.Parse(words);
  if (status) *status = s.value_or(-1);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

std::string AllCollectFlags(const std::string& prefix) {
  std::string out;
  for (const auto& c : testing::kCollectors) out += prefix + c.first + "\n";
  return out;
}

TEST(Completion, Candidates) {
  int status = -1;
  EXPECT_EQ(Complete({"--coll"}, &status), AllCollectFlags("--collect."));
  EXPECT_EQ(status, 0);
  const std::string all =
      "--help\n--web.listen-address\n--log.level\n" + AllCollectFlags("--collect.") + "--version\n";
  EXPECT_EQ(Complete({}), all);
  EXPECT_EQ(Complete({""}), all);
  EXPECT_EQ(Complete({"--log"}), "--log.level\n");
  // Flags already given are not offered again; a text flag waiting for its value
  // gets no flag names.
  EXPECT_EQ(Complete({"--log.level=debug", "--log"}), "");
  EXPECT_EQ(Complete({"--log.level", ""}), "");
  EXPECT_EQ(Complete({"--log.level", "debug", "--v"}), "--version\n");
  EXPECT_EQ(Complete({"--no-collect.sys_m_disks", "--collect.sys_m_di"}), "");
  EXPECT_EQ(Complete({"--no-collect.sys_m_d"}), "--no-collect.sys_m_disks\n");
  // Faulty words are only words here, not errors.
  EXPECT_EQ(Complete({"--bogus", "extra", "--vers"}), "--version\n");
  EXPECT_EQ(Complete({"nothing"}), "");
}

TEST(Completion, ScriptsQuoteTheProgramName) {
  const std::string bash = BashCompletionScript("it's\nodd");
  EXPECT_NE(bash.find("complete -o default -F _it_s_odd_completion 'it'\\''s\nodd'\n"),
            std::string::npos)
      << bash;
  EXPECT_NE(bash.find("# bash completion for it's?odd\n"), std::string::npos) << bash;
  EXPECT_EQ(ZshCompletionScript("moltrix").rfind("#compdef moltrix\n", 0), 0u);
}

TEST(Completion, HiddenOutputsGoToStdout) {
  for (const char* flag : {"--completion-script-bash", "--completion-script-zsh", "--help-man"}) {
    std::ostringstream out, err;
    Io io;
    io.out = &out;
    io.err = &err;
    App app("/opt/moltrix", io);
    testing::MoltrixFlags flags;
    flags.Declare(app);
    const std::vector<std::string> args = {flag, "--bogus"};
    EXPECT_EQ(app.Parse(args), 0) << flag;
    EXPECT_EQ(err.str(), "") << flag;
    EXPECT_NE(out.str().find("moltrix"), std::string::npos) << flag;
  }
}

}  // namespace
}  // namespace moltrix::cli
