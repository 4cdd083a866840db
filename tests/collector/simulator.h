// Test helper: runs build/hdbsim with a fixture on a free loopback port.
//
// Start() launches the simulator with --listen 127.0.0.1:0, waits (at most 10 s) for its
// "listening on HOST:PORT" line and reads the port from it. The fixture and the
// simulator's event log go to a private temporary folder. The destructor ends the
// process (SIGTERM, then SIGKILL after 5 s) and removes the folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace moltrix::testing {

class Simulator {
 public:
  // `fixture_json` is the fixture's text; it is written to the private folder.
  // Returns nullptr and sets *error when the simulator cannot be started. `extra_args`
  // go to the simulator after the usual ones (--tls-cert FILE ...).
  static std::unique_ptr<Simulator> Start(const std::string& fixture_json, std::string* error,
                                          const std::vector<std::string>& extra_args = {});
  static std::unique_ptr<Simulator> StartFile(const std::string& fixture_path, std::string* error);

  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator();

  int port() const { return port_; }
  // HOST 127.0.0.1, this port, the given user and password, timeout "5".
  DatabaseConfig Config(const std::string& user, const std::string& password) const;
  // The event log's lines so far ("connect", "login SYSTEM ok", "execute ...", ...).
  std::vector<std::string> LogLines() const;
  // How often `line` appears in the event log, once it appears at least `want` times or
  // 5 s have passed (the simulator writes some events after the client has moved on).
  int CountWhenAtLeast(const std::string& line, int want) const;

 private:
  Simulator() = default;
  static std::unique_ptr<Simulator> Launch(std::unique_ptr<Simulator> sim,
                                           const std::string& fixture_path, std::string* error,
                                           const std::vector<std::string>& extra_args = {});
  moltrix::testing::TempDir dir_{"hdbsim"};
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// A folder holding the fixture files of the tests (tests/fixtures).
std::string FixtureDir();

}  // namespace moltrix::testing
