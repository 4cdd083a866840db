#include "collector/logging.h"

#include <cstdio>
#include <string>

namespace moltrix::collector {

// Placeholder until the shared logger lands.
void LogError(std::string_view message, const Status& error) {
  std::string line = "level=error " + std::string(message) + " " + error.message() + "\n";
  std::fputs(line.c_str(), stderr);
}
void LogWarning(std::string_view message, const Status& error) {
  std::string line = "level=warning " + std::string(message) + " " + error.message() + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace moltrix::collector
