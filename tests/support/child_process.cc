/*
 * Runs a program as a child process, captures its two output streams and lets a test wait for text
 * or for its end. Start forks and gives the pipes' read ends to a reader thread, which appends to
 * out_ and err_, reaps the child and records its status. mu_ guards that state and changed_
 * announces each change to the waiting methods. The destructor kills the child before joining the
 * reader, since the reader returns only once the child has ended.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace moltrix::testing {
namespace {

// The rest of the first whole line in `text` that starts with `prefix`.
std::optional<std::string> LineAfter(const std::string& text, const std::string& prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) return std::nullopt;  // not whole yet
    // The length test matters if the prefix itself holds a newline: a match could then run past
    // this line, and the subtraction below would wrap around.
    if (text.compare(pos, prefix.size(), prefix) == 0 && end - pos >= prefix.size()) {
      return text.substr(pos + prefix.size(), end - pos - prefix.size());
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// Returns null and sets *error when a pipe or the fork fails. A program that can't be executed
// still gives a child, which ends with status 127.
std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::vector<std::string>>& env, std::string* error) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the executed program; dup2 clears the flag on the
  // copies, so only its standard streams stay open. A leaked write end would delay the end of the
  // stream.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    *error = "pipe failed";
    return nullptr;
  }
  // Everything the child needs is made before fork: after it, only exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  // No env means the test's own environment; an empty list means an environment with no variables.
  char** const child_env = env ? envp.data() : environ;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);       // never outlive the test
    if (::getppid() != parent) ::_exit(127);  // the test ended before prctl took hold
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), child_env);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    *error = "fork failed";
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  // Started last because the reader uses pid_. It holds a plain pointer to the child object, which
  // the join in the destructor keeps valid.
  child->reader_ = std::thread(&ChildProcess::ReadUntilEnd, child.get(), out[0], err[0]);
  return child;
}

ChildProcess::~ChildProcess() {
  Kill();
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::ReadUntilEnd(int out_fd, int err_fd) {
  // The child's end shows on a pidfd without reaping it; where the kernel has none, the
  // streams' end stands for it.
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  int fds[3] = {out_fd, err_fd, exit_fd};
  bool exited = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    // Once the child has ended, what it left in the pipes is read; a pipe a grandchild
    // still holds open ends the reading when it has nothing more.
    const int ready = ::poll(p, 3, exited ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    // Zero is possible only with the zero timeout used after the child's end, and means the pipes
    // have nothing more at the moment.
    if (ready <= 0) break;
    if (fds[2] >= 0 && (p[2].revents & POLLIN)) {
      exited = true;
      ::close(fds[2]);
      fds[2] = -1;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report a hangup without POLLIN, so that must lead to a read too; the
      // read returns 0 and the descriptor is closed.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mu_);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i]);
        fds[i] = -1;
      }
      changed_.notify_all();
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  {
    std::lock_guard lock(mu_);
    streams_ended_ = true;
  }
  changed_.notify_all();

  // The pid stays ours until it is reaped here, under the lock, so a signal never
  // reaches a stranger.
  siginfo_t info{};
  // WNOWAIT waits without reaping, and without the lock, so Signal can still reach a running
  // child. The reaping below then doesn't block.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // A child ended by a signal has no exit code, so status_ keeps its earlier value.
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  ended_ = true;
  changed_.notify_all();
}

bool ChildProcess::WaitFor(
    const std::function<bool(const std::string& out, const std::string& err)>& done,
    Duration limit) {
  std::unique_lock lock(mu_);
  // done runs with mu_ held, so it must not call out() or err(), which lock it again. The second
  // call tells a match from streams that ended without one.
  return changed_.wait_for(lock, limit, [&] { return done(out_, err_) || streams_ended_; }) &&
         done(out_, err_);
}

std::optional<std::string> ChildProcess::WaitForOutLine(const std::string& prefix, Duration limit) {
  std::optional<std::string> line;
  WaitFor(
      [&](const std::string& out, const std::string&) {
        // Each wake-up searches the whole text again, so a line that arrives in pieces is found
        // once its newline is there.
        line = LineAfter(out, prefix);
        return line.has_value();
      },
      limit);
  return line;
}

std::optional<std::string> ChildProcess::WaitForErrLine(const std::string& prefix, Duration limit) {
  std::optional<std::string> line;
  WaitFor(
      [&](const std::string&, const std::string& err) {
        line = LineAfter(err, prefix);
        return line.has_value();
      },
      limit);
  return line;
}

bool ChildProcess::WaitEnded(Duration limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return ended_; });
}

std::optional<int> ChildProcess::Wait(Duration limit) {
  if (!WaitEnded(limit)) return std::nullopt;
  std::lock_guard lock(mu_);
  return status_;
}

bool ChildProcess::Signal(int signo) {
  std::lock_guard lock(mu_);
  // After reaping, the system may give the pid to another process, so it is no longer signalled.
  if (ended_ || pid_ <= 0) return false;
  ::kill(pid_, signo);
  return true;
}

std::optional<int> ChildProcess::Terminate(Duration grace) {
  // If the child has already ended, Signal returns false and its recorded status is returned at
  // once.
  if (Signal(SIGTERM) && !WaitEnded(grace)) Kill();
  return Wait(std::chrono::seconds(0));
}

void ChildProcess::Kill() {
  // Must be called without mu_ held, because the reader needs it to record the end.
  if (Signal(SIGKILL)) WaitEnded(std::chrono::hours(1));
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

int WaitForListeningPort(ChildProcess& child, ChildProcess::Duration limit) {
  const std::optional<std::string> address = child.WaitForOutLine("listening on ", limit);
  if (!address) return 0;
  // The last colon is used because a host part may hold colons itself: "a:b:8080" gives 8080. A
  // result of 0 stands for failure, and atoi also gives it when no digits follow.
  const std::size_t colon = address->rfind(':');
  if (colon == std::string::npos) return 0;
  return std::atoi(address->c_str() + colon + 1);
}

}  // namespace moltrix::testing
