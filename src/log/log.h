// The levelled logger.
//
// One process-wide logger writes every entry as one line on the standard error stream:
// key=value pairs (time="..." level=info msg="...") when that stream is not a terminal,
// a coloured line (INFO[0003] message ...) when it is; which of the two is decided once,
// at the first entry. Seven levels, from most to least severe: panic, fatal, error,
// warning, info, debug, trace. An entry is written when its level is at least as severe
// as the threshold, which starts at info and is set once at start-up.
//
// Messages are built in one of three styles:
//   line style    Error/Warning/Info/Debug/Trace(a, b, ...): the operands' text forms
//                 joined with one blank: Error("Error scraping", status) writes
//                 "Error scraping <status text>";
//   format style  Infof/Debugf/...(format, ...): printf;
//   plain style   Fatal(a, b, ...): operands concatenated, a blank only between two
//                 adjacent operands where neither is a text.
// An operand is a text (std::string, std::string_view, const char*, char), a Status (its
// message), a bool ("true"/"false"), an integer (decimal) or a floating-point number
// (shortest form: 0.25, 1e+06).
//
// Named fields: WithField("log-level-value", value).Warning("...").
//
// Fatal entries end the process with status 1 once written, and also when the
// threshold drops them.
//
// Thread-safety: every function here may be called from any thread; each entry is
// formatted outside the lock and written with one write under the logger's lock, so
// entries never interleave. A failed write reports "Failed to write to log, <reason>"
// on the standard error stream and logging goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/status.h"

namespace moltrix::logging {

enum class Level : int {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelWord(Level level);

// One operand of a log message, in its text form. Built implicitly from the operand
// types listed at the top; `is_text` tells the plain style where blanks go.
class Operand {
 public:
  Operand(std::string_view text) : text_(text), is_text_(true) {}         // NOLINT
  Operand(const std::string& text) : text_(text), is_text_(true) {}       // NOLINT
  Operand(const char* text) : text_(text ? text : ""), is_text_(true) {}  // NOLINT
  Operand(char c) : text_(1, c), is_text_(true) {}                        // NOLINT
  Operand(const Status& status) : text_(status.message()) {}              // NOLINT
  Operand(bool b) : text_(b ? "true" : "false") {}                        // NOLINT
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      Operand(T n)
      : text_(std::to_string(n)) {}  // NOLINT
  Operand(double d);                 // NOLINT
  Operand(float f);                  // NOLINT

  const std::string& text() const { return text_; }
  bool is_text() const { return is_text_; }

 private:
  std::string text_;
  bool is_text_ = false;
};

// A named field of an entry; the value is already in its text form.
struct Field {
  std::string key;
  std::string value;
};

// Message builders for the three styles.
std::string JoinLine(std::initializer_list<Operand> operands);
std::string JoinPlain(std::initializer_list<Operand> operands);
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where a logger's entries go. Every member is optional; an empty one takes the
// process default (the standard error stream, isatty(2), the system clock, _exit).
struct Output {
  // Writes one whole entry (line feed included); an error text on failure.
  std::function<Status(std::string_view entry)> write;
  // Whether `write` goes to a terminal. Asked once, at the first entry.
  std::function<bool()> is_terminal;
  // Receives "Failed to write to log, <reason>\n" when `write` fails.
  std::function<void(std::string_view report)> report_failure;
  // The time of an entry, and of the logger's set-up (the terminal form counts seconds
  // from it). Times are shown in the local time zone (TZ).
  std::function<std::chrono::system_clock::time_point()> now;
  // Ends the process after a fatal entry; must not return (if it does, the process
  // is ended with _exit(1) all the same).
  std::function<void(int status)> exit;
};

class Logger {
 public:
  explicit Logger(Output output = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The threshold; initially info. A single atomic store.
  void SetLevel(Level level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
  Level level() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  bool Enabled(Level level) const {
    return static_cast<int>(level) <= level_.load(std::memory_order_relaxed);
  }

  // Writes one entry if `level` passes the threshold. Fields are written sorted by key.
  void Write(Level level, std::string_view message, std::span<const Field> fields = {});

  // Writes a fatal entry (if the threshold lets it through) and ends the process with
  // status 1 in either case.
  [[noreturn]] void WriteFatal(std::string_view message, std::span<const Field> fields = {});

 private:
  std::string Format(Level level, std::string_view message, std::span<const Field> fields,
                     std::chrono::system_clock::time_point when);

  std::atomic<int> level_{static_cast<int>(Level::kInfo)};
  const Output output_;
  const std::chrono::system_clock::time_point start_;
  std::mutex mu_;                 // one write at a time; guards terminal_
  std::optional<bool> terminal_;  // decided at the first entry
};

// The process-wide logger (standard error stream). Made before main runs.
Logger& Default();

// Sets the process-wide threshold; done once at start-up.
inline void SetLevel(Level level) { Default().SetLevel(level); }
inline bool Enabled(Level level) { return Default().Enabled(level); }

// An entry with named fields, on the process-wide logger (or another one).
class Entry {
 public:
  explicit Entry(Logger& logger = Default()) : logger_(logger) {}
  Entry& WithField(std::string key, const Operand& value) {
    fields_.push_back(Field{std::move(key), value.text()});
    return *this;
  }

  template <typename... A>
  void Error(const A&... a) const {
    Line(Level::kError, {Operand(a)...});
  }
  template <typename... A>
  void Warning(const A&... a) const {
    Line(Level::kWarning, {Operand(a)...});
  }
  template <typename... A>
  void Info(const A&... a) const {
    Line(Level::kInfo, {Operand(a)...});
  }
  template <typename... A>
  void Debug(const A&... a) const {
    Line(Level::kDebug, {Operand(a)...});
  }
  template <typename... A>
  void Trace(const A&... a) const {
    Line(Level::kTrace, {Operand(a)...});
  }
  template <typename... A>
  [[noreturn]] void Fatal(const A&... a) const {
    logger_.WriteFatal(JoinPlain({Operand(a)...}), fields_);
  }
  void Logf(Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 private:
  void Line(Level level, std::initializer_list<Operand> operands) const {
    if (logger_.Enabled(level)) logger_.Write(level, JoinLine(operands), fields_);
  }

  Logger& logger_;
  std::vector<Field> fields_;
};

inline Entry WithField(std::string key, const Operand& value) {
  Entry e;
  e.WithField(std::move(key), value);
  return e;
}

// Line style on the process-wide logger.
template <typename... A>
void Error(const A&... a) {
  Entry().Error(a...);
}
template <typename... A>
void Warning(const A&... a) {
  Entry().Warning(a...);
}
template <typename... A>
void Info(const A&... a) {
  Entry().Info(a...);
}
template <typename... A>
void Debug(const A&... a) {
  Entry().Debug(a...);
}
template <typename... A>
void Trace(const A&... a) {
  Entry().Trace(a...);
}

// Format style on the process-wide logger.
void Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warningf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Infof(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Debugf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Plain style, fatal level: writes and ends the process with status 1.
template <typename... A>
[[noreturn]] void Fatal(const A&... a) {
  Entry().Fatal(a...);
}

}  // namespace moltrix::logging
