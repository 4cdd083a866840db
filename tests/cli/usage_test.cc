// The usage text with the program's real flag set, byte for byte, at two widths, and
// the rules it is built from (flag columns, re-flow, the width lookup).
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/app.h"
#include "moltrix_flags.h"

namespace moltrix::cli {
namespace {

// Row layout: two blanks, the flag column padded to 29 (the longest column under 30
// characters, "    --collect.sys_m_rs_tables"), two blanks, the help; help lines after
// the first and after a 30+ column start at column 33.
constexpr const char* kUsage80 =
    "usage: moltrix [<flags>]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                     Show context-sensitive help (also try\n"
    "                                 --help-long and --help-man).\n"
    "      --web.listen-address=\":9460\"  \n"
    "                                 Address to listen on for web interface and\n"
    "                                 telemetry.\n"
    "      --log.level=\"info\"         Set log level\n"
    "      --collect.sys_m_host_resource_utilization  \n"
    "                                 Collect info from\n"
    "                                 SYS.M_HOST_RESOURCE_UTILIZATION\n"
    "      --collect.sys_m_service_statistics  \n"
    "                                 Collect info from SYS.M_SERVICE_STATISTICS\n"
    "      --collect.sys_m_license    Collect info from sys.m_service_statistics\n"
    "      --collect.sys_m_disks      Collect info from SYS.M_DISKS;\n"
    "      --collect.sys_m_shared_memory  \n"
    "                                 Collect info from SYS.M_SHARED_MEMORY;\n"
    "      --collect.sys_m_cs_tables  Collect info from SYS.M_CS_TABLES;\n"
    "      --collect.sys_m_service_replication  \n"
    "                                 Collect info from M_SERVICE_REPLICATION;\n"
    "      --collect.system_config    Collect info from system ini config;\n"
    "      --collect.sys_m_system_replication  \n"
    "                                 Collect info from SYS.M_SYSTEM_REPLICATION;\n"
    "      --collect.sys_m_cs_unloads  \n"
    "                                 Collect info from SYS.M_CS_UNLOADS;\n"
    "      --collect.sys_m_cs_loads   Collect info from SYS.M_CS_LOADS;\n"
    "      --collect.sys_m_rs_tables  Collect info from SYS.M_RS_TABLES;\n"
    "      --version                  Show application version.\n"
    "\n";

// At 50 columns a help line holds 17 characters; longer words stand alone.
constexpr const char* kUsage50 =
    "usage: moltrix [<flags>]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                     Show\n"
    "                                 context-sensitive\n"
    "                                 help (also try\n"
    "                                 --help-long and\n"
    "                                 --help-man).\n"
    "      --web.listen-address=\":9460\"  \n"
    "                                 Address to listen\n"
    "                                 on for web\n"
    "                                 interface and\n"
    "                                 telemetry.\n"
    "      --log.level=\"info\"         Set log level\n"
    "      --collect.sys_m_host_resource_utilization  \n"
    "                                 Collect info from\n"
    "                                 SYS.M_HOST_RESOURCE_UTILIZATION\n"
    "      --collect.sys_m_service_statistics  \n"
    "                                 Collect info from\n"
    "                                 SYS.M_SERVICE_STATISTICS\n"
    "      --collect.sys_m_license    Collect info from\n"
    "                                 sys.m_service_statistics\n"
    "      --collect.sys_m_disks      Collect info from\n"
    "                                 SYS.M_DISKS;\n"
    "      --collect.sys_m_shared_memory  \n"
    "                                 Collect info from\n"
    "                                 SYS.M_SHARED_MEMORY;\n"
    "      --collect.sys_m_cs_tables  Collect info from\n"
    "                                 SYS.M_CS_TABLES;\n"
    "      --collect.sys_m_service_replication  \n"
    "                                 Collect info from\n"
    "                                 M_SERVICE_REPLICATION;\n"
    "      --collect.system_config    Collect info from\n"
    "                                 system ini\n"
    "                                 config;\n"
    "      --collect.sys_m_system_replication  \n"
    "                                 Collect info from\n"
    "                                 SYS.M_SYSTEM_REPLICATION;\n"
    "      --collect.sys_m_cs_unloads  \n"
    "                                 Collect info from\n"
    "                                 SYS.M_CS_UNLOADS;\n"
    "      --collect.sys_m_cs_loads   Collect info from\n"
    "                                 SYS.M_CS_LOADS;\n"
    "      --collect.sys_m_rs_tables  Collect info from\n"
    "                                 SYS.M_RS_TABLES;\n"
    "      --version                  Show application\n"
    "                                 version.\n"
    "\n";

struct HelpOutcome {
  std::optional<int> status;
  std::string out, err;
};

// Runs "-h" through the whole parser with the given COLUMNS and terminal width.
HelpOutcome RunHelp(std::optional<std::string> columns, std::optional<int> terminal,
                    const char* flag = "-h") {
  std::ostringstream out, err;
  Io io;
  io.out = &out;
  io.err = &err;
  io.getenv = [columns](const std::string& name) -> std::optional<std::string> {
    if (name == "COLUMNS") return columns;
    return std::nullopt;
  };
  io.terminal_columns = [terminal] { return terminal; };
  App app("/usr/local/bin/moltrix", io);
  testing::MoltrixFlags flags;
  flags.Declare(app);
  const std::vector<std::string> args = {flag};
  HelpOutcome run;
  run.status = app.Parse(args);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(UsageText, RealFlagSetAtTwoWidths) {
  // COLUMNS wins over the terminal; without either the width is 80.
  HelpOutcome narrow = RunHelp("50", 200);
  EXPECT_EQ(narrow.status, 0);
  EXPECT_EQ(narrow.err, kUsage50);
  EXPECT_EQ(narrow.out, "");

  HelpOutcome wide = RunHelp(std::nullopt, std::nullopt, "--help");
  EXPECT_EQ(wide.status, 0);
  EXPECT_EQ(wide.err, kUsage80);

  // A COLUMNS that is not a whole number leaves the choice to the terminal.
  EXPECT_EQ(RunHelp("wide", 50).err, kUsage50);
}

TEST(UsageText, WidthLookup) {
  struct Case {
    std::optional<std::string> columns;
    std::optional<int> terminal;
    int want;
  };
  const Case cases[] = {
      {"120", 90, 120},
      {"+100", std::nullopt, 100},
      {"12x", 90, 90},
      {" 70", std::nullopt, 80},
      {"", 0, 80},
      {std::nullopt, 0, 80},
      {"99999999999999", 70, 70},
      {"+-5", std::nullopt, 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UsageWidth(c.columns, c.terminal), c.want) << c.columns.value_or("(unset)");
  }
}

TEST(UsageText, FlagColumns) {
  Flag text;
  text.name = "web.listen-address";
  text.kind = Flag::Kind::kText;
  text.default_text = ":9460";
  EXPECT_EQ(FlagColumn(text, true), "    --web.listen-address=\":9460\"");
  EXPECT_EQ(FlagColumn(text, false), "--web.listen-address=\":9460\"");
  text.default_text = "a\"b\\c\td";
  EXPECT_EQ(FlagColumn(text, true), "    --web.listen-address=\"a\\\"b\\\\c\\td\"");
  text.default_text = "";
  EXPECT_EQ(FlagColumn(text, true), "    --web.listen-address=WEB.LISTEN-ADDRESS");

  Flag help;
  help.name = "help";
  help.short_letter = 'h';
  EXPECT_EQ(FlagColumn(help, true), "-h, --help");
}

TEST(UsageText, Reflow) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Reflow("  a   b  c ", 80), (V{"a b c"}));
  EXPECT_EQ(Reflow("", 80), (V{""}));
  EXPECT_EQ(Reflow("aa bb cc", 5), (V{"aa bb", "cc"}));
  EXPECT_EQ(Reflow("a verylongword b", 3), (V{"a", "verylongword", "b"}));
  EXPECT_EQ(Reflow("a b", -10), (V{"a", "b"}));
  // Width counts characters, not bytes.
  EXPECT_EQ(Reflow("\xc3\xa9\xc3\xa9 ab", 5), (V{"\xc3\xa9\xc3\xa9 ab"}));
}

TEST(UsageText, LongHelpShowsHiddenFlagsOnStdout) {
  HelpOutcome run = RunHelp("80", std::nullopt, "--help-long");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("      --completion-script-zsh   Generate completion script for ZSH.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("      --[no-]collect.sys_m_disks"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.rfind("usage: moltrix [<flags>]\n\nFlags:\n  -h, --help", 0), 0u);
}

}  // namespace
}  // namespace moltrix::cli
