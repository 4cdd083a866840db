#include "cli/args_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/quote.h"

namespace moltrix::cli {
namespace {

std::string Reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace

Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path) {
  const auto read_error = [&](const std::string& reason) {
    return Status::Error("failed to read arguments from " + Quote(path) + ": " + reason);
  };
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    return Status::Error("failed to open arguments file " + Quote(path) + ": open " + path + ": " +
                         Reason(errno));
  }
  const Fd fd(raw);
  std::vector<std::string> args;
  std::string line;
  const auto finish_line = [&] {
    if (line.empty() || line[0] != '#') args.push_back(line);
    line.clear();
  };
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error("read " + path + ": " + Reason(errno));
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        finish_line();
      } else {
        line += buf[i];
        if (line.size() > kMaxArgumentsLine) return read_error("line too long");
      }
    }
  }
  if (!line.empty()) finish_line();
  return args;
}

}  // namespace moltrix::cli
