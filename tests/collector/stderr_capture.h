// Test helper: captures what the process writes to its standard error stream (where the
// logger writes) between construction and Text(). Not for use from two tests at once.
#pragma once

#include <string>

namespace moltrix::testing {

class StderrCapture {
 public:
  StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture();

  // Stops capturing (once) and returns everything written meanwhile.
  std::string Text();

 private:
  int saved_ = -1;
  std::string path_;
  std::string text_;
};

// The log entries at `level` ("error", "warning") whose message begins with `prefix`.
int CountEntries(const std::string& log, const std::string& level, const std::string& prefix);

}  // namespace moltrix::testing
