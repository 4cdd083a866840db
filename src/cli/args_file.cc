/*
 * Reads a whole file through raw POSIX calls and splits it at line feeds into arguments. Bytes
 * gather in one buffer that outlives each 8192-byte read, so a line cut by a chunk border is
 * joined again. The descriptor goes to an owning wrapper right after a successful open, and every
 * later return closes it.
 */
#include "cli/args_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/quote.h"

namespace moltrix::cli {
namespace {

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
                         ErrnoText(errno));
  }
  const Fd fd(raw);
  std::vector<std::string> args;
  std::string line;
  // An empty line becomes an empty argument, and a carriage return stays part of its line.
  const auto finish_line = [&] {
    if (line.empty() || line[0] != '#') args.push_back(line);
    line.clear();
  };
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        finish_line();
      } else {
        line += buf[i];
        // Exactly 65536 bytes pass and one more fails; lines starting with "#" count too.
        if (line.size() > kMaxArgumentsLine) return read_error("line too long");
      }
    }
  }
  // Keeps a last line without a line feed: "a\nb" gives two arguments, "a\n" only one.
  if (!line.empty()) finish_line();
  return args;
}

}  // namespace moltrix::cli
