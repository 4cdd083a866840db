// The command line read with the program's real flag set: syntax, every error message,
// the order in which version, hidden flags, errors and help act, and arguments files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/app.h"
#include "moltrix_flags.h"

namespace moltrix::cli {
namespace {

constexpr int kGoOn = -1;  // Parse returned nullopt

struct Outcome {
  int status = kGoOn;
  std::string out, err;
  testing::MoltrixFlags values;
};

Outcome Parse(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Io io;
  io.out = &out;
  io.err = &err;
  io.getenv = [](const std::string&) { return std::nullopt; };
  io.terminal_columns = [] { return std::nullopt; };
  App app("./bin/moltrix", io);
  Outcome run;
  run.values.Declare(app);
  run.status = app.Parse(args).value_or(kGoOn);
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::string Error(const std::string& message) {
  return "moltrix: error: " + message + ", try --help\n";
}

const std::string kVersion = std::string(testing::kVersionText) + "\n";

TEST(Parser, Outcomes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // "USAGE" stands for the usage text
  };
  const Case cases[] = {
      {{}, kGoOn, ""},
      {{"--"}, kGoOn, ""},
      {{"--no-collect.sys_m_disks", "--log.level", "debug"}, kGoOn, ""},
      // Switch with a value: the value is a stray argument.
      {{"--collect.sys_m_disks=false"}, 1, Error("unexpected false")},
      {{"--collect.sys_m_disks="}, 1, Error("unexpected ")},
      {{"--no-collect.sys_m_disks=true"}, 1, Error("unexpected true")},
      // Unknown long flags, written as given, without the value.
      {{"--bogus"}, 1, Error("unknown long flag '--bogus'")},
      {{"--bogus=1"}, 1, Error("unknown long flag '--bogus'")},
      {{"--no-bogus"}, 1, Error("unknown long flag '--no-bogus'")},
      {{"--no-web.listen-address"}, 1, Error("unknown long flag '--no-web.listen-address'")},
      {{"--no-log.level=x"}, 1, Error("unknown long flag '--no-log.level'")},
      {{"--=x"}, 1, Error("unknown long flag '--'")},
      // Short flags: only -h, read letter by letter.
      {{"-x"}, 1, Error("unknown short flag '-x'")},
      {{"-hx"}, 1, Error("unknown short flag '-x'")},
      {{"-"}, 1, Error("unknown short flag '-'")},
      {{"-\xc3\xa9"}, 1, Error("unknown short flag '-\xc3\xa9'")},
      // Text flags without a value.
      {{"--web.listen-address"}, 1, Error("expected argument for flag '--web.listen-address'")},
      {{"--web.listen-address", "--log.level=x"},
       1,
       Error("expected argument for flag '--web.listen-address'")},
      {{"--log.level", "-"}, 1, Error("expected argument for flag '--log.level'")},
      // Stray arguments.
      {{"extra"}, 1, Error("unexpected extra")},
      {{"--", "--version"}, 1, Error("unexpected --version")},
      {{"--", "@file"}, 1, Error("unexpected @file")},
      {{"--help", "extra"}, 1, Error("unexpected extra")},
      // Repetition, in either form of a switch, tested after help.
      {{"--log.level=debug", "--log.level=info"}, 1, Error("flag 'log.level' cannot be repeated")},
      {{"--collect.sys_m_disks", "--no-collect.sys_m_disks"},
       1,
       Error("flag 'collect.sys_m_disks' cannot be repeated")},
      {{"--log.level=a", "--log.level=b", "-h"}, 0, "USAGE"},
      {{"--log.level=a", "--log.level=b", "--bogus"}, 1, Error("unknown long flag '--bogus'")},
      // Version acts once the line is read up to the first fault, before help.
      {{"--version"}, 0, kVersion},
      {{"--help", "--version"}, 0, kVersion},
      {{"--version", "--bogus"}, 0, kVersion},
      {{"--version", "@"}, 0, kVersion},
      {{"--log.level=a", "--log.level=b", "--version"}, 0, kVersion},
      {{"--bogus", "--version"}, 1, Error("unknown long flag '--bogus'")},
      {{"--no-version"}, kGoOn, ""},
      {{"-h"}, 0, "USAGE"},
      {{"--help"}, 0, "USAGE"},
      {{"-hh"}, 0, "USAGE"},
      {{"@"}, 1, Error("expected @ file to expand arguments from")},
  };
  const std::string usage = [] {
    App app("moltrix");
    testing::MoltrixFlags flags;
    flags.Declare(app);
    return app.Usage(80);
  }();
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "] ";
    const Outcome run = Parse(c.args);
    EXPECT_EQ(run.status, c.status) << label;
    EXPECT_EQ(run.err, c.err == "USAGE" ? usage : c.err) << label;
    EXPECT_EQ(run.out, "") << label;
  }
}

TEST(Parser, ValuesAndDefaults) {
  Outcome defaults = Parse({});
  EXPECT_EQ(defaults.values.listen_address, ":9460");
  EXPECT_EQ(defaults.values.log_level, "info");
  for (bool on : defaults.values.collect) EXPECT_TRUE(on);

  Outcome set = Parse({"--web.listen-address=", "--log.level", "", "--no-collect.sys_m_disks",
                       "--collect.sys_m_cs_loads", "--no-collect.system_config"});
  EXPECT_EQ(set.status, kGoOn);
  EXPECT_EQ(set.values.listen_address, "");
  EXPECT_EQ(set.values.log_level, "");
  for (size_t i = 0; i < testing::kCollectors.size(); ++i) {
    const std::string name = testing::kCollectors[i].first;
    EXPECT_EQ(set.values.collect[i], name != "sys_m_disks" && name != "system_config") << name;
  }

  // A value that begins with "=" or holds blanks is taken as it is.
  EXPECT_EQ(Parse({"--log.level==x y"}).values.log_level, "=x y");
}

TEST(Parser, ProgramNameIsLastPathElement) {
  EXPECT_EQ(App("/usr/local/bin/moltrix").program(), "moltrix");
  EXPECT_EQ(App("moltrix").program(), "moltrix");
  EXPECT_EQ(App("./x/moltrix/").program(), "moltrix");
}

class ArgumentsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("clilog-args-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ArgumentsFiles, ExpandInPlace) {
  const std::string args = Write("args", "--log.level\ndebug\n");
  Outcome run = Parse({"@" + args});
  EXPECT_EQ(run.status, kGoOn) << run.err;
  EXPECT_EQ(run.values.log_level, "debug");

  // Nested files, comment lines, a last line without a line feed, and the expansion
  // serving as a text flag's value.
  const std::string inner = Write("inner", "# not an argument\n--no-collect.sys_m_disks");
  const std::string outer = Write("outer", "#--bogus\n@" + inner + "\n--web.listen-address\n");
  const std::string value = Write("value", ":1234\n");
  run = Parse({"@" + outer, "@" + value});
  EXPECT_EQ(run.status, kGoOn) << run.err;
  EXPECT_FALSE(run.values.collect[3]);  // sys_m_disks
  EXPECT_EQ(run.values.listen_address, ":1234");
}

TEST_F(ArgumentsFiles, NothingIsTrimmed) {
  Outcome run = Parse({"@" + Write("args", "--log.level= debug \r\n")});
  EXPECT_EQ(run.status, kGoOn) << run.err;
  EXPECT_EQ(run.values.log_level, " debug \r");

  // An empty line is an empty argument, which is stray.
  EXPECT_EQ(Parse({"@" + Write("blank", "--log.level=x\n\n")}).err, Error("unexpected "));
  // A blank before the dashes makes it a stray argument too.
  EXPECT_EQ(Parse({"@" + Write("lead", " --version\n")}).err, Error("unexpected  --version"));
}

TEST_F(ArgumentsFiles, Failures) {
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(Parse({"@" + missing}).err,
            Error("failed to open arguments file \"" + missing + "\": open " + missing +
                  ": no such file or directory"));
  const std::string dir = dir_.string();
  EXPECT_EQ(Parse({"@" + dir}).err, Error("failed to read arguments from \"" + dir + "\": read " +
                                          dir + ": is a directory"));

  // A file that names itself stops with an error instead of expanding for ever.
  const std::string self = (dir_ / "self").string();
  Write("self", "@" + self + "\n");
  const Outcome run = Parse({"@" + self});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Error("failed to read arguments from \"" + self +
                           "\": arguments files nested too deeply"));

  // Flags before a failing file still act when they are version or hidden flags.
  EXPECT_EQ(Parse({"--version", "@" + missing}).err, kVersion);
  // A line without a line feed that never ends is refused, not buffered.
  EXPECT_EQ(
      Parse({"@" + Write("huge", std::string(100 * 1024, 'x'))}).err,
      Error("failed to read arguments from \"" + (dir_ / "huge").string() + "\": line too long"));
}

}  // namespace
}  // namespace moltrix::cli
