// Support for the end-to-end scrape tests: runs build/moltrix against a simulator on
// loopback and fetches its metrics page. Every wait is bounded; the exporter is ended
// (by its pid) when the test is done.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "support/child_process.h"

namespace moltrix::e2e {

struct HttpResponse {
  int status = 0;                              // 0 when no response arrived
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One GET on a fresh connection to 127.0.0.1:port, reading until the server closes it;
// at most `limit` in all. `headers` are extra request lines ("Accept: ...").
HttpResponse HttpGet(int port, const std::string& path,
                     const std::vector<std::string>& headers = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

class Exporter {
 public:
  // Starts build/moltrix with --web.listen-address=127.0.0.1:PORT, `args` and the
  // database settings in its environment; waits (at most 10 s) until it accepts
  // connections. Returns nullptr and sets *error otherwise. `extra_env` ("NAME=VALUE")
  // joins the environment; with PASS_FILE among them PASS stays out.
  static std::unique_ptr<Exporter> Start(const DatabaseConfig& db,
                                         const std::vector<std::string>& args, std::string* error,
                                         const std::vector<std::string>& extra_env = {});
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;
  ~Exporter() = default;  // kills the exporter

  int port() const { return port_; }
  // Its standard error stream so far (the log).
  std::string Log() const { return child_->err(); }
  // Waits (bounded) until the log holds `text`: a line written while a page was served
  // may reach this side of the pipe after the page. True when it came.
  bool AwaitLog(const std::string& text) const {
    return child_->WaitFor([&text](const std::string&, const std::string& err) {
      return err.find(text) != std::string::npos;
    });
  }

 private:
  Exporter() = default;
  std::unique_ptr<testing::ChildProcess> child_;
  int port_ = 0;
};

// Drops what the golden comparison takes by presence only: the process_* families
// (their HELP, TYPE and samples) and the values of the duration samples, which read
// "<seconds>". Fails (returns an error text) when a duration value is not a number of
// seconds >= 0 or the process metrics are missing.
std::string NormalizeExposition(const std::string& text, std::string* error);

// The same for a page of length-delimited protocol-buffer families: each family in the
// protocol-buffer text form, the process_* families dropped and the duration gauges'
// values replaced by 0. Fails (returns an error text) when a message cannot be read, a
// duration is not a number of seconds >= 0 or the process metrics are missing.
std::string NormalizeDelimitedPage(const std::string& body, std::string* error);

// The golden file `name` in the golden folder (see support/golden.h).
std::string ReadGolden(const std::string& name, const std::string& actual);

}  // namespace moltrix::e2e
