/*
 * Appends event lines to a file through one descriptor, which a mutex guards; the event methods
 * build their text and hand it to Line, which adds the newline and writes.
 */
#include "event_log.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "text.h"

namespace moltrix::hdbsim {

EventLog::~EventLog() {
  if (fd_ >= 0) ::close(fd_);
}

// The new file is opened before the old one is closed, so a failed Open leaves the current log in
// use.
Status EventLog::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Status::Error("log " + path + ": " + std::strerror(errno));
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Status::Ok();
}

void EventLog::Login(std::string_view user, bool ok) {
  std::string line = "login ";
  line += user;
  line += ok ? " ok" : " refused";
  Line(line);
}

void EventLog::Execute(std::string_view sql) { Line("execute " + EscapeForLog(sql)); }

void EventLog::Line(std::string_view text) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  std::string line(text);
  line += '\n';
  std::size_t done = 0;
  // After a short write the loop sends the rest from `done`, still under the lock.
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk must not stop the simulator
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace moltrix::hdbsim
