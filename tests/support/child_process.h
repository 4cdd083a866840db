// One child process for a test: a program run with chosen arguments and environment, its
// standard output and error captured in full by a reader thread (so a chatty child never
// blocks on a full pipe), every wait bounded by a deadline and woken by the event itself,
// and the child killed (by its pid) when the object goes. The child also dies with the
// test process that started it (PR_SET_PDEATHSIG), so a crashed test leaves nothing behind.
//
// Thread-safe: any thread may wait or read the output while the reader thread appends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace moltrix::testing {

class ChildProcess {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultLimit = std::chrono::seconds(20);

  // Starts `program` with `args` (argv[1..]). `env` is the whole environment; without
  // one the child inherits the test's. Fails (nullptr, *error set) when the pipes or the
  // fork fail; an exec failure shows as exit status 127.
  static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::optional<std::vector<std::string>>& env,
                                             std::string* error);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until `done(out, err)` holds, both streams have ended or `limit` passes. True
  // when `done` held.
  bool WaitFor(const std::function<bool(const std::string& out, const std::string& err)>& done,
               Duration limit = kDefaultLimit);
  // Waits for a whole line of standard output (or error) that starts with `prefix` and
  // returns the rest of that line; nullopt when none came in time or the stream ended.
  std::optional<std::string> WaitForOutLine(const std::string& prefix,
                                            Duration limit = kDefaultLimit);
  std::optional<std::string> WaitForErrLine(const std::string& prefix,
                                            Duration limit = kDefaultLimit);

  // Waits for the child to end (its streams read to the end); its exit status, or
  // nullopt when it did not end in time or ended by a signal.
  std::optional<int> Wait(Duration limit = kDefaultLimit);
  // SIGTERM, then SIGKILL when it has not ended after `grace`; waits until it has ended.
  // The exit status as Wait gives it.
  std::optional<int> Terminate(Duration grace = std::chrono::seconds(5));
  // SIGKILL, and waits until it has ended.
  void Kill();

  // The output so far.
  std::string out() const;
  std::string err() const;

 private:
  ChildProcess() = default;
  void ReadUntilEnd(int out_fd, int err_fd);
  bool Signal(int signo);  // false once the child has ended
  bool WaitEnded(Duration limit);

  pid_t pid_ = -1;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool streams_ended_ = false;
  bool ended_ = false;         // reaped; pid_ may belong to another process now
  std::optional<int> status_;  // exit status when it exited
  std::thread reader_;
};

// Waits for the "listening on HOST:PORT" line a server writes to standard output once it
// listens (the simulator does) and returns PORT; 0 when no such line came in time.
int WaitForListeningPort(ChildProcess& child,
                         ChildProcess::Duration limit = std::chrono::seconds(10));

}  // namespace moltrix::testing
