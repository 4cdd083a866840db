#include "stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/quote.h"

namespace moltrix::testing {

StderrCapture::StderrCapture() {
  char tmpl[] = "/tmp/moltrix-stderr-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return;
  path_ = tmpl;
  saved_ = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

StderrCapture::~StderrCapture() { Text(); }

std::string StderrCapture::Text() {
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    text_ = all.str();
    unlink(path_.c_str());
  }
  return text_;
}

int CountEntries(const std::string& log, const std::string& level, const std::string& prefix) {
  // The logger writes msg="..." with Go-style quoting whenever the text needs it; the
  // quoted prefix is the quoted whole text without its closing quote.
  std::string quoted = Quote(prefix);
  quoted.pop_back();
  const std::string bare_key = "level=" + level + " msg=";
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(bare_key);
    if (at == std::string::npos) continue;
    const std::string msg = line.substr(at + bare_key.size());
    if (msg.rfind(quoted, 0) == 0 || msg.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

}  // namespace moltrix::testing
