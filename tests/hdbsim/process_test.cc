// The hdbsim program: exit status 2 with a message naming the fixture before listening,
// the "listening on" line, SIGTERM ending it with status 0.
#include <sys/prctl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout
  int err = -1;  // stderr
};

Child Spawn(const std::vector<std::string>& args) {
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  Child r;
  r.pid = ::fork();
  if (r.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv;
    std::string path = HDBSIM_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  r.out = out[0];
  r.err = err[0];
  return r;
}

// Reads until end of stream or `stop` is seen, for at most 10 s.
std::string ReadFor(int fd, const std::string& stop = "") {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (!stop.empty() && text.find(stop) != std::string::npos) break;
  }
  return text;
}

int Wait(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(Program, BadInvocationsExitWithStatus2BeforeListening) {
  const std::string bad =
      WriteTemp("hdbsim_bad.json", R"({"statements": [{"sql": "S", "rows": [[1]]}]})");
  const std::string good = WriteTemp("hdbsim_good.json", "{}");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
    Child r = Spawn(c.args);
    const std::string err = ReadFor(r.err);
    const std::string out = ReadFor(r.out);
    EXPECT_EQ(Wait(r.pid), 2) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(out, "");
    ::close(r.out);
    ::close(r.err);
  }
  std::remove(bad.c_str());
  std::remove(good.c_str());
}

TEST(Program, PrintsTheListeningLineAndEndsOnSigterm) {
  const std::string good = WriteTemp("hdbsim_good2.json", "{}");
  const std::string log =
      ::testing::TempDir() + "/hdbsim_program_log_" + std::to_string(::getpid()) + ".txt";
  std::remove(log.c_str());
  Child r = Spawn({"--listen=127.0.0.1:0", "--fixture=" + good, "--log", log});
  const std::string out = ReadFor(r.out, "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)\n"))) << out;
  EXPECT_NE(std::stoi(m[1]), 0);
  ASSERT_EQ(::kill(r.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(r.pid), 0);
  EXPECT_EQ(ReadFor(r.out), "") << "exactly one line";
  ::close(r.out);
  ::close(r.err);
  std::ifstream created(log);
  EXPECT_TRUE(created.good()) << "the log file is created at start";
  std::remove(good.c_str());
  std::remove(log.c_str());
}

}  // namespace
