// Starts the hdbsim binary on a free loopback port for a test and stops it afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/event_log.h"

namespace moltrix::hdb::testing {

class SimProcess {
 public:
  // Starts `binary --listen 127.0.0.1:0 --fixture FIXTURE --log LOG EXTRA...` and waits
  // for its "listening on HOST:PORT" line; port() stays 0 when the simulator did not start.
  SimProcess(const std::string& binary, const std::string& fixture, const std::string& log,
             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--fixture", fixture, "--log", log};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    child_ = moltrix::testing::ChildProcess::Start(binary, args, std::nullopt, &error);
    if (child_) port_ = moltrix::testing::WaitForListeningPort(*child_);
  }
  ~SimProcess() {
    if (child_) child_->Terminate();
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int port() const { return port_; }

 private:
  std::unique_ptr<moltrix::testing::ChildProcess> child_;
  int port_ = 0;
};

// Counts the lines of a simulator log that start with `event`, as they are now. For
// events the simulator writes after the client has moved on (a disconnect), wait with
// moltrix::testing::CountWhenAtLeast instead.
inline int CountEvents(const std::string& log, const std::string& event) {
  int n = 0;
  for (const std::string& line : moltrix::testing::ReadLines(log)) {
    if (line.rfind(event, 0) == 0) ++n;
  }
  return n;
}

}  // namespace moltrix::hdb::testing
