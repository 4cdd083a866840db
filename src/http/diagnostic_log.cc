/*
 * Caps diagnostic output with windows that open on demand: the first write after one has ended
 * starts the next. No timer runs here, so a window's end is noticed only when Write or Flush next
 * calls FlushLocked.
 */
#include "http/diagnostic_log.h"

#include "log/log.h"

namespace moltrix::http {

DiagnosticLog::DiagnosticLog(Sink sink, std::function<Clock::time_point()> now)
    : sink_(sink ? std::move(sink) : Sink([](std::string_view line) { logging::Error(line); })),
      now_(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now)) {}

std::optional<DiagnosticLog::Clock::time_point> DiagnosticLog::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = now_();
  FlushLocked(now);
  if (!open_) {
    open_ = true;
    window_end_ = now + kWindow;
    written_ = 0;
  }
  if (written_ < kLinesPerWindow) {
    ++written_;
    sink_(line);
    return std::nullopt;
  }
  // Only the eleventh line of a window raises the count to 1 and returns the deadline, so the
  // owner schedules one Flush per window.
  return ++left_out_ == 1 ? std::optional<Clock::time_point>(window_end_) : std::nullopt;
}

void DiagnosticLog::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  FlushLocked(now_());
}

void DiagnosticLog::FlushLocked(Clock::time_point now) {
  if (!open_ || now < window_end_) return;
  open_ = false;
  if (left_out_ == 0) return;
  sink_("http: " + std::to_string(left_out_) + " more diagnostic lines left out (at most " +
        std::to_string(kLinesPerWindow) + " a second are written)");
  left_out_ = 0;
}

}  // namespace moltrix::http
