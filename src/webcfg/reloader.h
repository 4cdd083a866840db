// Reading the web configuration file again while serving: when the file or one of the
// certificate, key or CA files it names changes (looked at once per poll interval), and
// on SIGHUP.
//
// Each reload reads the whole file and hands the result to `apply`; a file that does
// not load, or an apply that fails, leaves the settings in force as they were and is
// logged as an error. A successful reload is logged at info level, with the file's
// warnings.
//
// Start installs a SIGHUP handler for the rest of the process's life (only the
// program that reads a web configuration file makes a Reloader). The handler only
// wakes the reloader's thread. Destroying the Reloader stops its thread; a SIGHUP
// after that is ignored.
//
// Thread-safety: `apply` runs on the reloader's thread, one call at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"
#include "webcfg/web_config.h"

namespace moltrix::webcfg {

class Reloader {
 public:
  using Apply = std::function<Status(const WebConfig&)>;

  // `loaded`: the settings in force, read from `path` at start-up.
  static Result<std::unique_ptr<Reloader>> Start(
      std::string path, const WebConfig& loaded, Apply apply,
      std::chrono::milliseconds poll = std::chrono::seconds(1));

  ~Reloader();
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  struct State;

 private:
  explicit Reloader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace moltrix::webcfg
