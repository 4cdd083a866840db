#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace moltrix::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return true;
    usleep(10'000);
  }
  return false;
}

std::string MakePrivateDir() {
  char tmpl[] = "/tmp/moltrix-hdbsim-XXXXXX";
  return mkdtemp(tmpl) == nullptr ? std::string() : std::string(tmpl);
}

}  // namespace

std::string FixtureDir() { return MOLTRIX_FIXTURE_DIR; }

std::unique_ptr<Simulator> Simulator::Start(const std::string& fixture_json, std::string* error,
                                            const std::vector<std::string>& extra_args) {
  std::string dir = MakePrivateDir();
  if (dir.empty()) {
    *error = "mkdtemp failed";
    return nullptr;
  }
  const std::string path = dir + "/fixture.json";
  std::ofstream(path) << fixture_json;
  return Launch(std::move(dir), path, error, extra_args);
}

std::unique_ptr<Simulator> Simulator::StartFile(const std::string& fixture_path,
                                                std::string* error) {
  std::string dir = MakePrivateDir();
  if (dir.empty()) {
    *error = "mkdtemp failed";
    return nullptr;
  }
  return Launch(std::move(dir), fixture_path, error);
}

std::unique_ptr<Simulator> Simulator::Launch(std::string dir, const std::string& fixture_path,
                                             std::string* error,
                                             const std::vector<std::string>& extra_args) {
  std::unique_ptr<Simulator> sim(new Simulator());
  sim->dir_ = std::move(dir);
  sim->log_path_ = sim->dir_ + "/events.log";

  std::vector<const char*> argv = {MOLTRIX_HDBSIM_PATH,   "--listen",           "127.0.0.1:0",
                                   "--fixture",           fixture_path.c_str(), "--log",
                                   sim->log_path_.c_str()};
  for (const std::string& a : extra_args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return nullptr;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  sim->pid_ = pid;

  std::string seen;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (seen.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  const std::string prefix = "listening on ";
  const auto colon = seen.rfind(':', seen.find('\n'));
  if (seen.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    *error = "hdbsim did not report its address; it wrote: " + seen;
    return nullptr;  // the destructor ends the process
  }
  sim->port_ = std::atoi(seen.c_str() + colon + 1);
  return sim;
}

Simulator::~Simulator() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitExit(pid_, std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      WaitExit(pid_, std::chrono::seconds(5));
    }
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

DatabaseConfig Simulator::Config(const std::string& user, const std::string& password) const {
  DatabaseConfig c;
  c.Host = "127.0.0.1";
  c.Port = std::to_string(port_);
  c.User = user;
  c.Password = password;
  c.Timeout = "5";
  return c;
}

std::vector<std::string> Simulator::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(log_path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Simulator::CountWhenAtLeast(const std::string& line, int want) const {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::vector<std::string> lines = LogLines();
    const int n = static_cast<int>(std::count(lines.begin(), lines.end(), line));
    if (n >= want || Clock::now() >= deadline) return n;
    usleep(10'000);
  }
}

}  // namespace moltrix::testing
