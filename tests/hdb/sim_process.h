// Starts the hdbsim binary on a free loopback port for a test and stops it afterwards.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace moltrix::hdb::testing {

class SimProcess {
 public:
  // Starts `binary --listen 127.0.0.1:0 --fixture FIXTURE --log LOG EXTRA...` and waits
  // for its "listening on HOST:PORT" line; port() stays 0 when the simulator did not start.
  SimProcess(const std::string& binary, const std::string& fixture, const std::string& log,
             const std::vector<std::string>& extra = {}) {
    std::vector<const char*> argv = {binary.c_str(),  "--listen", "127.0.0.1:0", "--fixture",
                                     fixture.c_str(), "--log",    log.c_str()};
    for (const std::string& a : extra) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(binary.c_str(), const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[256] = {0};
    // The simulator prints the line as soon as it listens, or exits (closing the pipe)
    // when it cannot start, so this read ends either way.
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      std::string s(line);
      std::size_t colon = s.rfind(':');
      if (s.rfind("listening on ", 0) == 0 && colon != std::string::npos) {
        port_ = std::stoi(s.substr(colon + 1));
      }
    }
    if (f != nullptr) std::fclose(f);
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Counts the lines of a simulator log that start with `event`.
inline int CountEvents(const std::string& log, const std::string& event) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(event, 0) == 0) ++n;
  }
  return n;
}

// CountEvents once it reaches `want`, or after five seconds: the simulator may log an
// event just after its reply has gone out.
inline int CountEventsWhenAtLeast(const std::string& log, const std::string& event, int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int n = CountEvents(log, event);
    if (n >= want || std::chrono::steady_clock::now() >= deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace moltrix::hdb::testing
