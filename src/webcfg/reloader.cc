/*
 * Runs a thread that sleeps on a pipe with the poll interval as timeout, compares file stamps, and
 * on a difference or a hang-up loads the configuration and passes it to the callback. The signal
 * handler and the destructor reach that thread through single bytes in the pipe: 'h' asks for a
 * reload, 'q' ends the loop. The handler finds the pipe through one process-wide descriptor, which
 * also limits the process to one running Reloader. Once the thread has started, it alone touches
 * the file list and the stamps, so they need no lock.
 */
#include "webcfg/reloader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/errno_text.h"
#include "log/log.h"

namespace moltrix::webcfg {
namespace {

// The write end of the pipe that wakes the reloader; -1 when none listens.
std::atomic<int> g_wake_fd{-1};

void OnHangUp(int) {
  // write may change errno, and the interrupted code may be just about to read its own value.
  const int saved = errno;
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 'h';
    // The pipe is non-blocking, so a full one drops the byte rather than stall the interrupted
    // thread; the bytes already waiting wake the reader anyway.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// What tells that a file changed: its identity, size and times, or that it is absent.
struct Stamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const Stamp& o) const {
    // Size and mtime alone would miss a same-sized replacement that keeps the old modification
    // time; the inode or ctime gives it away.
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  Stamp s;
  struct stat st {};
  // Any failure of stat gives the same all-zero stamp, so a file that stays absent is no change,
  // while its going and its coming back each are. stat follows symbolic links, so a link pointed
  // at another file counts too.
  if (::stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

std::vector<std::string> WatchedFiles(const std::string& path, const WebConfig& config) {
  std::vector<std::string> files = {path};
  if (const auto& tls = config.settings.tls) {
    for (const std::string* f : {&tls->cert_file, &tls->key_file, &tls->client_ca_file}) {
      if (!f->empty()) files.push_back(*f);
    }
  }
  return files;
}

}  // namespace

struct Reloader::State {
  std::string path;
  Apply apply;
  std::chrono::milliseconds poll;
  int pipe_read = -1;
  int pipe_write = -1;
  std::vector<std::string> files;
  // Runs parallel to files: stamps[i] belongs to files[i].
  std::vector<Stamp> stamps;
  std::thread thread;

  void Watch(const WebConfig& config) {
    files = WatchedFiles(path, config);
    stamps.clear();
    for (const std::string& f : files) stamps.push_back(StampOf(f));
  }

  bool Changed() {
    bool changed = false;
    // No early exit: each stamp is brought up to date in one pass, so several files replaced
    // together cause one reload.
    for (size_t i = 0; i < files.size(); ++i) {
      Stamp now = StampOf(files[i]);
      if (!(now == stamps[i])) {
        stamps[i] = now;
        changed = true;
      }
    }
    return changed;
  }

  void Reload(const char* why) {
    Result<WebConfig> config = LoadWebConfig(path);
    Status applied = config.ok() ? apply(*config) : config.status();
    if (!applied.ok()) {
      // The file list and stamps stay as they are, and Changed has already taken in the new
      // stamps, so a broken file is reported once per change, not at each poll.
      logging::Error("Failed to reload the web configuration, keeping the previous one:",
                     applied.message());
      return;
    }
    for (const std::string& w : config->warnings) logging::Warning(w);
    logging::Info("Reloaded the web configuration", "(" + std::string(why) + ")", path);
    // Renewed certificates may live in other files than before.
    const std::vector<std::string> before = files;
    const std::vector<Stamp> stamps_before = stamps;
    Watch(*config);
    for (size_t i = 0; i < files.size(); ++i) {
      for (size_t j = 0; j < before.size(); ++j) {
        // A file watched before keeps the stamp taken before the load. If it was written during
        // the load, the next Changed still sees the difference; the fresh stamp from Watch would
        // hide it.
        if (files[i] == before[j]) stamps[i] = stamps_before[j];
      }
    }
  }

  void Run() {
    for (;;) {
      pollfd p{pipe_read, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(poll.count()));
      // An interrupted wait is no error; it falls through to the file check like a timeout.
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0) {
        char bytes[64];
        const ssize_t n = ::read(pipe_read, bytes, sizeof bytes);
        if (n <= 0) continue;
        bool hang_up = false;
        for (ssize_t i = 0; i < n; ++i) {
          if (bytes[i] == 'q') return;
          hang_up = hang_up || bytes[i] == 'h';
        }
        if (hang_up) {
          Changed();  // what SIGHUP reads now needs no second reload for the change
          Reload("SIGHUP");
          continue;
        }
      }
      if (Changed()) Reload("file changed");
    }
  }
};

Reloader::Reloader(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Reloader>> Reloader::Start(std::string path, const WebConfig& loaded,
                                                  Apply apply, std::chrono::milliseconds poll) {
  auto state = std::make_unique<State>();
  state->path = std::move(path);
  state->apply = std::move(apply);
  state->poll = poll;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Status::Error(std::string("web config reloader: pipe: ") + ErrnoText(errno));
  }
  state->pipe_read = fds[0];
  state->pipe_write = fds[1];
  state->Watch(loaded);

  int expected = -1;
  // The swap succeeds only while the descriptor is -1, so a second Start fails here without
  // disturbing the running one.
  if (!g_wake_fd.compare_exchange_strong(expected, state->pipe_write)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Status::Error("web config reloader: one is running already");
  }
  struct sigaction action {};
  action.sa_handler = &OnHangUp;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGHUP, &action, nullptr) != 0) {
    g_wake_fd.store(-1);
    ::close(fds[0]);
    ::close(fds[1]);
    return Status::Error(std::string("web config reloader: sigaction: ") + ErrnoText(errno));
  }
  // The State stays at the same heap address when its unique_ptr moves into the Reloader, so this
  // pointer remains valid until the destructor has joined the thread.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<Reloader>(new Reloader(std::move(state)));
}

Reloader::~Reloader() {
  // The handler stays (SIGHUP must not end the process now); it finds no pipe.
  g_wake_fd.store(-1);
  const char quit = 'q';
  [[maybe_unused]] ssize_t n = ::write(state_->pipe_write, &quit, 1);
  // The thread uses the State and the pipe's read end, so it must have ended before either goes
  // away.
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->pipe_read);
  ::close(state_->pipe_write);
}

}  // namespace moltrix::webcfg
