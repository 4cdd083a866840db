// The HTTP server's own diagnostics (abandoned requests, failed connections, accept
// errors), rate-limited: at most kLinesPerWindow lines in a window of one second; the
// lines past that are counted, and once the window has ended one line says how many
// were left out.
//
// Thread-safety: Write and Flush may be called from any thread. The sink is called
// under the log's lock, one line at a time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace moltrix::http {

class DiagnosticLog {
 public:
  using Clock = std::chrono::steady_clock;
  // Receives one line (without a line feed). Empty: the logger, at error level.
  using Sink = std::function<void(std::string_view line)>;

  static constexpr int kLinesPerWindow = 10;
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);

  explicit DiagnosticLog(Sink sink = {}, std::function<Clock::time_point()> now = {});

  // Writes `line`, or counts it when the window's lines are spent. Returns the end of
  // the window when this call was the first one left out in it: the owner calls Flush
  // at or after that time so that the count is told even if no line follows.
  std::optional<Clock::time_point> Write(std::string_view line);

  // Tells how many lines were left out, once their window has ended.
  void Flush();

 private:
  void FlushLocked(Clock::time_point now);

  const Sink sink_;
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  bool open_ = false;  // a window is running; guarded by mu_
  Clock::time_point window_end_;
  int written_ = 0;
  long long left_out_ = 0;
};

}  // namespace moltrix::http
