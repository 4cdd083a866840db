// The real binary's start-up: flags, environment, exit statuses, streams and the
// start-up log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/golden.h"
#include "support/ports.h"

namespace moltrix::e2e {
namespace {

namespace asio = boost::asio;

// The tests build their expected " --collect." lines from this list. It has twelve entries, and
// that number also sits in the line counts and indexes further down (3 + 12 + 1, 15, 16, 17), so
// adding or removing a name means changing those as well.
const char* const kCollectors[] = {
    "sys_m_cs_loads",
    "sys_m_cs_unloads",
    "sys_m_cs_tables",
    "sys_m_rs_tables",
    "sys_m_disks",
    "sys_m_host_resource_utilization",
    "sys_m_shared_memory",
    "sys_m_service_statistics",
    "sys_m_service_replication",
    "sys_m_system_replication",
    "system_config",
    "sys_m_license",
};

// The database settings every run gets; the password must never show.
const char kPassword[] = "pw-Zq81!x";
// HOST, PORT, USER and TIMEOUT come back word for word in the expected "database config" lines, so
// a change here must be made there too.
std::vector<std::string> Env() {
  return {"HOST=127.0.0.1", "PORT=1",
          "USER=monitor",   std::string("PASS=") + kPassword,
          "TIMEOUT=5",      "PATH=/usr/bin:/bin"};
}

using moltrix::testing::ChildProcess;

uint16_t FreePort() { return static_cast<uint16_t>(moltrix::testing::FreePort()); }

// One logfmt line as key -> value, values unquoted.
std::map<std::string, std::string> ParseLogLine(const std::string& line) {
  // For `level=info msg="a b"` the loop runs twice and yields level -> info and msg -> a b. A line
  // without any '=' yields an empty map.
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t eq = line.find('=', i);
    // Trailing text without '=' ends the parse; the pairs read so far are kept.
    if (eq == std::string::npos) break;
    std::string key = line.substr(i, eq - i);
    std::string value;
    i = eq + 1;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // The backslash is dropped and the next character kept as it is, so `\"` becomes a plain
        // quote but `\x00` becomes x00. A test that cares about escaped bytes has to search the
        // raw text instead.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
      }
      // Steps over the closing quote. If the quote was never closed, i ends one past the size,
      // which the `<` tests below and in the outer loop accept.
      ++i;
    } else {
      // A bare value runs to the next space, or to the end of the line for the last pair.
      size_t end = line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      value = line.substr(i, end - i);
      i = end;
    }
    // A key that occurs twice keeps its last value.
    out[key] = value;
    while (i < line.size() && line[i] == ' ') ++i;
  }
  return out;
}

// `level` and `msg` are copies of the two entries the tests check most; `fields` holds the whole
// line, these two included.
struct LogLine {
  std::string level;
  std::string msg;
  std::map<std::string, std::string> fields;
};

std::vector<LogLine> LogLines(const std::string& text) {
  std::vector<LogLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto kv = ParseLogLine(line);
    // A malformed line fails the test but is still added to the result, so the line counts checked
    // by callers stay true to the output.
    EXPECT_TRUE(kv.count("time") && kv.count("level")) << "not a log line: " << line;
    // A missing key reads as an empty string here. Braced initialisers are evaluated left to
    // right, so kv is copied last, after both lookups.
    LogLine l{kv["level"], kv["msg"], kv};
    lines.push_back(l);
  }
  return lines;
}

// Predicate for WaitFor, which passes standard output first and standard error second. The address
// is left out of the search text, so one predicate serves every port.
bool HasListeningLine(const std::string&, const std::string& err) {
  return err.find("msg=\"Listening on") != std::string::npos;
}

// Sends one request on loopback and returns the status line; retried while the
// listener is not yet open (the log line comes just before it opens).
std::string GetStatusLine(uint16_t port, const std::string& path) {
  // At most 100 attempts with 50 ms between them, so about five seconds of waiting when connects
  // are refused at once. Each attempt makes a fresh socket, so nothing carries over from a failed
  // connect.
  for (int attempt = 0; attempt < 100; ++attempt) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    // Only a failed connect is tried again. Once connected, whatever was read is the answer, even
    // if it is empty.
    if (ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    timeval tv{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // An HTTP/1.0 request without keep-alive lets the server close the connection after its reply,
    // and that close is what ends the read loop below.
    asio::write(socket, asio::buffer("GET " + path + " HTTP/1.0\r\n\r\n"), ec);
    std::string reply;
    char buf[4096];
    for (;;) {
      size_t n = socket.read_some(asio::buffer(buf), ec);
      // The end of the stream arrives as an error code, so this is the normal way out as well as
      // the one for a failed read.
      if (ec || n == 0) break;
      reply.append(buf, n);
    }
    // Cuts the reply at the first line end; headers and body are thrown away. Without a line end,
    // find gives npos and the whole reply is returned.
    return reply.substr(0, reply.find("\r\n"));
  }
  // No connect succeeded. The empty string cannot equal an expected status line, so a comparison
  // in the caller fails.
  return "";
}

// The start-up lines with what varies from run to run or build to build replaced: the
// time, the build's values and the listen port.
std::string NormalizeStartupLog(const std::string& text, uint16_t port) {
  std::string out =
      std::regex_replace(text, std::regex("time=\"[^\"]*\" level="), "time=\"<time>\" level=");
  out = std::regex_replace(
      out, std::regex(R"(Starting moltrix \(version=[^,]*, branch=[^,]*, revision=[^)]*\))"),
      "Starting moltrix (version=<version>, branch=<branch>, revision=<revision>)");
  // The toolchain's name is replaced along with its version, so the golden files do not depend on
  // which compiler built the binary.
  out = std::regex_replace(
      out,
      std::regex(
          R"(Build context \([a-z]+=[^,]*, platform=[^,]*, user=[^,]*, date=[^,]*, tags=[^)]*\))"),
      "Build context (<toolchain>=<version>, platform=<platform>, user=<user>, date=<date>, "
      "tags=<tags>)");
  return std::regex_replace(out, std::regex("127\\.0\\.0\\.1:" + std::to_string(port) + "\""),
                            "127.0.0.1:<port>\"");
}

class StartupTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args,
                                      const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = Env();
    // Extra settings are appended, not merged: the defaults stay in place, which is how a test
    // gets PASS and PASS_FILE set together.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::string error;
    auto p = ChildProcess::Start(MOLTRIX_BINARY, args, env, &error);
    if (!p) ADD_FAILURE() << error;
    return p;
  }
};

TEST_F(StartupTest, DefaultsEnableEveryCollectorAndServe) {
  uint16_t port = FreePort();
  std::string address = "127.0.0.1:" + std::to_string(port);
  auto p = Start({"--web.listen-address=" + address});
  ASSERT_TRUE(p->WaitFor(HasListeningLine)) << p->err();
  // The log line alone does not prove that the port is served, so a real request is made too.
  EXPECT_EQ(GetStatusLine(port, "/"), "HTTP/1.1 200 OK");

  std::vector<LogLine> lines = LogLines(p->err());
  // Three heading lines, twelve collectors and the listening line make 16. This is an ASSERT
  // because the checks below index up to lines[15].
  ASSERT_EQ(lines.size(), 3u + 12u + 1u) << p->err();
  std::regex starting(
      R"(Starting moltrix \(version=[^,]*, branch=[^,]*, revision=([0-9a-f]{40}(-modified)?|unknown)\))");
  EXPECT_TRUE(std::regex_match(lines[0].msg, starting)) << lines[0].msg;
  std::regex context(
      R"(Build context \([a-z]+=[^,]+, platform=[a-z0-9]+/[a-z0-9]+, user=[^,]*, date=[^,]*, tags=[^)]+\))");
  EXPECT_TRUE(std::regex_match(lines[1].msg, context)) << lines[1].msg;
  EXPECT_EQ(lines[2].msg, "Enabled scrapers:");
  // Every collector once; the order of these lines carries no meaning.
  std::vector<std::string> collect;
  // The collector lines are lines[3] to lines[14], right after "Enabled scrapers:". Both lists are
  // sorted before comparing, which still catches a missing, extra or doubled name.
  for (size_t i = 0; i < 12; ++i) collect.push_back(lines[3 + i].msg);
  std::vector<std::string> expected;
  for (const char* name : kCollectors) expected.push_back(std::string(" --collect.") + name);
  std::sort(collect.begin(), collect.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(collect, expected);
  EXPECT_EQ(lines[15].msg, "Listening on " + address);
  for (const LogLine& l : lines) EXPECT_EQ(l.level, "info");
  EXPECT_EQ(p->out(), "");
}

TEST_F(StartupTest, StartupLinesMatchTheGoldenFiles) {
  // The level picks the golden file: startup.info.log or startup.debug.log.
  for (const char* level : {"info", "debug"}) {
    const uint16_t port = FreePort();
    auto p = Start({std::string("--log.level=") + level,
                    "--web.listen-address=127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(p->WaitFor(HasListeningLine)) << p->err();
    const std::string normalized = NormalizeStartupLog(p->err(), port);
    EXPECT_EQ(normalized,
              moltrix::testing::Golden(
                  std::string(MOLTRIX_GOLDEN_DIR) + "/startup." + level + ".log", normalized));
  }
}

// The listen address is given here as two arguments, where other tests join it with '=', so both
// spellings are exercised.
TEST_F(StartupTest, SwitchedOffCollectorIsLeftOut) {
  uint16_t port = FreePort();
  auto p = Start(
      {"--no-collect.sys_m_disks", "--web.listen-address", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(p->WaitFor(HasListeningLine)) << p->err();
  std::vector<std::string> collect;
  for (const LogLine& l : LogLines(p->err())) {
    // The prefix " --collect." is 11 characters long, leading space included, so substr(11) leaves
    // the bare name, such as sys_m_license.
    if (l.msg.rfind(" --collect.", 0) == 0) collect.push_back(l.msg.substr(11));
  }
  std::vector<std::string> expected;
  for (const char* name : kCollectors) {
    if (std::string(name) != "sys_m_disks") expected.push_back(name);
  }
  std::sort(collect.begin(), collect.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(collect, expected);
}

// The level is written in capitals here, so this also checks that its case does not matter. The
// settings line must come before "Starting moltrix".
TEST_F(StartupTest, DebugShowsSettingsWithPasswordMasked) {
  uint16_t port = FreePort();
  auto p = Start({"--log.level=DEBUG", "--web.listen-address=127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(p->WaitFor(HasListeningLine)) << p->err();
  std::vector<LogLine> lines = LogLines(p->err());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].level, "debug");
  EXPECT_EQ(lines[0].msg,
            "database config: {Host:127.0.0.1 Port:1 User:monitor Password:****** Timeout:5}");
  EXPECT_EQ(lines[1].msg.rfind("Starting moltrix", 0), 0u);
  // A scrape against a database that is not there logs its failures: still no password.
  GetStatusLine(port, "/metrics");
  p->Kill();  // returns once the child has ended and its streams are read
  EXPECT_EQ(p->err().find(kPassword), std::string::npos) << p->err();
}

TEST_F(StartupTest, UnknownLogLevelWarnsAndFallsBackToInfo) {
  uint16_t port = FreePort();
  auto p = Start({"--log.level=verbose", "--web.listen-address=127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(p->WaitFor(HasListeningLine)) << p->err();
  std::vector<LogLine> lines = LogLines(p->err());
  // The warning comes on top of the usual 16 lines, which makes "Listening on" lines[16].
  ASSERT_EQ(lines.size(), 17u) << p->err();
  EXPECT_EQ(lines[0].level, "warning");
  EXPECT_EQ(lines[0].msg, "invalid log level from env var, using info");
  EXPECT_EQ(lines[0].fields["log-level-value"], "verbose");
  EXPECT_EQ(lines[1].msg.rfind("Starting moltrix", 0), 0u);
  EXPECT_EQ(lines[16].msg.rfind("Listening on", 0), 0u);
  // The settings line appears at debug level, so its absence shows that the fallback did not land
  // there.
  EXPECT_EQ(p->err().find("database config"), std::string::npos);
}

TEST_F(StartupTest, DatabaseTlsAndPasswordFileSettings) {
  // One port serves the whole test: the runs before the last end without listening, so it is still
  // free for the one that does.
  const std::string address = "--web.listen-address=127.0.0.1:" + std::to_string(FreePort());
  // A setting that is not understood is fatal, after the command line and before listening;
  // --help and --version still work.
  for (const char* arg : {"--help", "--version"}) {
    EXPECT_EQ(Start({arg}, {"TLS=yes"})->Wait(), 0) << arg;
  }
  auto bad = Start({address}, {"TLS=yes"});
  EXPECT_EQ(bad->Wait(), 1);
  std::vector<LogLine> lines = LogLines(bad->err());
  // Exactly one line means that the failure came even before "Starting moltrix" was logged.
  ASSERT_EQ(lines.size(), 1u) << bad->err();
  EXPECT_EQ(lines[0].level, "fatal");
  EXPECT_EQ(lines[0].msg, "TLS: \"yes\" is not a boolean (true, false, 1 or 0)");

  // PASS and PASS_FILE both set: the error names the variable and shows no password.
  auto both = Start({address}, {"PASS_FILE=/nonexistent"});
  EXPECT_EQ(both->Wait(), 1);
  EXPECT_NE(both->err().find("PASS_FILE: PASS is set as well"), std::string::npos) << both->err();
  EXPECT_EQ(both->err().find(kPassword), std::string::npos);

  // With TLS on, the settings line keeps its five fields and one info line follows it;
  // skipping verification adds a warning.
  auto on = Start({"--log.level=debug", address},
                  {"TLS=true", "TLS_INSECURE_SKIP_VERIFY=1", "TLS_SERVER_NAME=hana.example"});
  ASSERT_TRUE(on->WaitFor(HasListeningLine)) << on->err();
  lines = LogLines(on->err());
  // Guards the indexes up to lines[3] below: settings, TLS, warning, then the first ordinary
  // start-up line.
  ASSERT_GT(lines.size(), 4u);
  EXPECT_EQ(lines[0].msg,
            "database config: {Host:127.0.0.1 Port:1 User:monitor Password:****** Timeout:5}");
  EXPECT_EQ(lines[1].level, "info");
  EXPECT_EQ(lines[1].msg, "TLS to the database is on; its certificate is not verified");
  EXPECT_EQ(lines[2].level, "warning");
  EXPECT_EQ(lines[2].msg.rfind("TLS_INSECURE_SKIP_VERIFY: the database's certificate is not "
                               "verified",
                               0),
            0u);
  EXPECT_EQ(lines[3].msg.rfind("Starting moltrix", 0), 0u);
}

TEST_F(StartupTest, ListenFailureIsFatal) {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor keeps it bound until the test ends, so
  // each run given this address finds it in use.
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::string address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  const std::string fatal = "listen tcp " + address + ": bind: address already in use";

  // Default threshold: the start-up lines, then the fatal line.
  auto p = Start({"--web.listen-address=" + address});
  EXPECT_EQ(p->Wait(), 1);
  std::vector<LogLine> lines = LogLines(p->err());
  // The 16 usual lines plus the fatal one. "Listening on" is among them because it is logged
  // before the port is opened.
  ASSERT_EQ(lines.size(), 17u) << p->err();
  EXPECT_EQ(lines.back().level, "fatal");
  EXPECT_EQ(lines.back().msg, fatal);

  // At error level only the fatal line remains.
  auto quiet = Start({"--log.level=error", "--web.listen-address=" + address});
  EXPECT_EQ(quiet->Wait(), 1);
  lines = LogLines(quiet->err());
  ASSERT_EQ(lines.size(), 1u) << quiet->err();
  EXPECT_EQ(lines[0].level, "fatal");
  EXPECT_EQ(lines[0].msg, fatal);

  // At panic level even the fatal line is dropped; the exit status stays.
  auto silent = Start({"--log.level=panic", "--web.listen-address=" + address});
  EXPECT_EQ(silent->Wait(), 1);
  EXPECT_EQ(silent->err(), "");

  // A listen address that cannot be read is the same kind of failure.
  auto bad = Start({"--web.listen-address=9460"});
  EXPECT_EQ(bad->Wait(), 1);
  lines = LogLines(bad->err());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().msg, "listen tcp: address 9460: missing port in address");

  // An address read from an arguments file may hold any byte; both lines show it whole.
  std::string args_file =
      ::testing::TempDir() + "startup_nul_address." + std::to_string(::getpid()) + ".args";
  {
    // The inner scope closes the file, and so writes it out, before the child is started to read
    // it.
    std::ofstream out(args_file, std::ios::binary);
    out << "--web.listen-address\n" << std::string("127.0.0.1:9\0x", 13) << "\n";
  }
  auto nul = Start({"@" + args_file});
  EXPECT_EQ(nul->Wait(), 1);
  // Searched in the raw text because ParseLogLine would drop the backslash and turn `\x00x` into
  // x00x.
  EXPECT_NE(nul->err().find("msg=\"Listening on 127.0.0.1:9\\x00x\"\n"), std::string::npos)
      << nul->err();
  EXPECT_NE(nul->err().find("msg=\"listen tcp: lookup tcp/9\\x00x: unknown port\"\n"),
            std::string::npos)
      << nul->err();
  std::remove(args_file.c_str());
}

TEST_F(StartupTest, VersionText) {
  auto p = Start({"--version"});
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(p->out(), "");
  std::regex version(
      "moltrix, version [^ ]* \\(branch: [^,]*, revision: [^)]+\\)\n"
      "  build user:       [^\n]*\n"
      "  build date:       [^\n]*\n"
      "  [a-z]+ version: +[^ \n]+\n"
      "  platform:         [a-z0-9]+/[a-z0-9]+\n"
      "  tags:             [^\n]+\n");
  // regex_match must cover the whole text, so an extra line before or after the version block
  // fails as well.
  EXPECT_TRUE(std::regex_match(p->err(), version)) << p->err();
  // The toolchain's value starts in column 21 like the others.
  size_t line4 = 0;
  // Each pass moves just beyond the next newline; after three of them line4 is the offset of the
  // fourth line, the toolchain's.
  for (int i = 0; i < 3; ++i) line4 = p->err().find('\n', line4) + 1;
  std::string line = p->err().substr(line4, p->err().find('\n', line4) - line4);
  // The search starts after the colon, so the result is where the value begins. Offsets count from
  // 0, so column 21 is 20.
  EXPECT_EQ(line.find_first_not_of(' ', line.find(':') + 1), 20u) << line;
}

TEST_F(StartupTest, HelpAndCommandLineErrors) {
  auto help = Start({"--help"});
  EXPECT_EQ(help->Wait(), 0);
  EXPECT_EQ(help->err().rfind("usage: moltrix [<flags>]\n\nFlags:\n", 0), 0u) << help->err();
  EXPECT_NE(help->err().find("--web.listen-address=\":9460\""), std::string::npos);
  EXPECT_NE(help->err().find("--collect.sys_m_license"), std::string::npos);
  EXPECT_EQ(help->out(), "");

  auto short_help = Start({"-h"});
  EXPECT_EQ(short_help->Wait(), 0);
  // -h must give the very same text as --help, so the checks on the long form hold for it too.
  EXPECT_EQ(short_help->err(), help->err());

  // Each case is a command line that must be refused. The second shows that a collector flag takes
  // no value; switching one off is done with --no-collect.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown long flag '--bogus'"},
      {{"--collect.sys_m_disks=false"}, "unexpected false"},
      {{"--log.level=debug", "--log.level=info"}, "flag 'log.level' cannot be repeated"},
      {{"extra"}, "unexpected extra"},
  };
  for (const Case& c : cases) {
    auto p = Start(c.args);
    EXPECT_EQ(p->Wait(), 1) << c.message;
    // The whole of standard error is compared, so a refused command line must produce this one
    // plain line and no log lines.
    EXPECT_EQ(p->err(), "moltrix: error: " + c.message + ", try --help\n");
    EXPECT_EQ(p->out(), "");
  }
}

}  // namespace
}  // namespace moltrix::e2e
