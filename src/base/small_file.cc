/*
 * Reads a file in blocks until end of file, an error or the size limit. Once the file is open,
 * each of these outcomes leaves the loop by `break`, so the buffer wipe and the close run on all
 * of them.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"

namespace moltrix {

Status ReadSmallFile(const std::string& path, std::size_t max_bytes, ReadWait wait,
                     std::string& out) {
  // O_NONBLOCK also keeps the open itself from waiting for a writer when the path is a FIFO.
  const int flags = O_RDONLY | O_CLOEXEC | (wait == ReadWait::kNever ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Status::Error("open: " + ErrnoText(errno));
  out.clear();
  Status status;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = Status::Error("read: " + ErrnoText(errno));
      break;
    }
    if (n == 0) break;
    // Checked before appending, so `out` never exceeds the limit; a file of exactly `max_bytes`
    // passes.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      status = Status::Error("larger than " + std::to_string(max_bytes) + " bytes");
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The buffer may have held a secret; `out` is the caller's to wipe.
  explicit_bzero(buf, sizeof buf);
  ::close(fd);
  return status;
}

}  // namespace moltrix
