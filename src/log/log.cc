/*
 * Turns a message and its fields into one line of text and hands it to a replaceable output, by
 * default standard error. The printf-style functions test the level, format the message and pass
 * it to Logger::Write, which takes the time, locks, lets Format build the line and writes it. The
 * first entry written decides between the key=value form and the coloured terminal form, and that
 * choice is kept. A failed write goes to a second hook and is not returned to the caller.
 */
#include "log/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/errno_text.h"
#include "base/format.h"
#include "base/utf8.h"
#include "log/value.h"

namespace moltrix::logging {
namespace {

// Formats into the stack buffer first and again into an exact-size string if the text did not fit.
// The first pass uses a copy because vsnprintf consumes its va_list. A text of 255 bytes still
// fits beside its terminator; one of 256 takes the second pass. A format error gives an empty
// string.
std::string VSprintf(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

Status WriteAll(int fd, std::string_view data) {
  // A write may take only part of the data: if 60 of 100 bytes go out, the loop continues with the
  // other 40. An interrupted call is simply repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error("write /dev/stderr: " + ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Output WithDefaults(Output o) {
  if (!o.write) o.write = [](std::string_view entry) { return WriteAll(2, entry); };
  if (!o.is_terminal) o.is_terminal = [] { return ::isatty(2) == 1; };
  if (!o.report_failure) {
    o.report_failure = [](std::string_view report) { WriteAll(2, report).IgnoreError(); };
  }
  if (!o.now) o.now = [] { return std::chrono::system_clock::now(); };
  if (!o.exit) {
    o.exit = [](int status) {
      // _Exit runs no destructors or atexit handlers, which other threads could trip over, and
      // need not flush stdio, so that is done first.
      std::fflush(nullptr);
      std::_Exit(status);
    };
  }
  return o;
}

// Local time as RFC 3339 to the whole second: 2026-12-22T14:03:01+01:00, or ...Z in UTC.
void AppendTime(std::string& out, std::chrono::system_clock::time_point when) {
  // Floored so that times before 1970 round down as well: half a second before the epoch becomes
  // -1, not 0.
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  out += buf;
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
    return;
  }
  const char sign = offset < 0 ? '-' : '+';
  // Made positive once the sign is known, so that neither division gives a negative part: -12600
  // prints as -03:30.
  if (offset < 0) offset = -offset;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
  out += buf;
}

int Colour(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return 31;
    case Level::kWarning:
      return 33;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
    case Level::kTrace:
      return 37;
  }
  return 36;
}

// Fields sorted by key; a field named like one of the fixed keys gets the prefix
// "fields." so that it cannot be mistaken for them.
std::vector<Field> SortedFields(std::span<const Field> fields) {
  std::vector<Field> sorted(fields.begin(), fields.end());
  for (Field& f : sorted) {
    // Renamed before sorting, so "time" takes its place as "fields.time", after "error" and before
    // "host".
    if (f.key == "time" || f.key == "level" || f.key == "msg") f.key = "fields." + f.key;
  }
  // Stable, so fields with the same key are all kept, in the order given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Field& a, const Field& b) { return a.key < b.key; });
  return sorted;
}

// Made before main runs, so that the terminal form counts seconds from process start.
[[maybe_unused]] const Logger& kDefaultAtStart = Default();

}  // namespace

std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  return "unknown";
}

Operand::Operand(double d) : text_(FormatDouble(d)) {}
Operand::Operand(float f) : text_(FormatFloat(f)) {}

std::string JoinLine(std::initializer_list<Operand> operands) {
  std::string out;
  bool first = true;
  for (const Operand& o : operands) {
    if (!first) out += ' ';
    first = false;
    out += o.text();
  }
  return out;
}

// Puts a space only between two neighbours that are both not text: the operands "a", 1, 2, "b"
// give "a1 2b", where JoinLine gives "a 1 2 b".
std::string JoinPlain(std::initializer_list<Operand> operands) {
  std::string out;
  const Operand* prev = nullptr;
  for (const Operand& o : operands) {
    if (prev != nullptr && !prev->is_text() && !o.is_text()) out += ' ';
    out += o.text();
    prev = &o;
  }
  return out;
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VSprintf(format, args);
  va_end(args);
  return out;
}

// start_ is read from output_'s clock, so output_ must be initialised first, with its defaults
// filled in.
Logger::Logger(Output output) : output_(WithDefaults(std::move(output))), start_(output_.now()) {}

// Needs terminal_ to be set already; Write sees to that and calls this with mu_ held.
std::string Logger::Format(Level level, std::string_view message, std::span<const Field> fields,
                           std::chrono::system_clock::time_point when) {
  const std::vector<Field> sorted = SortedFields(fields);
  std::string line;
  line.reserve(96 + message.size());
  if (!*terminal_) {
    line += "time=\"";
    AppendTime(line, when);
    line += "\" level=";
    line += LevelWord(level);
    if (!message.empty()) {
      line += " msg=";
      AppendValue(line, message);
    }
    for (const Field& f : sorted) {
      line += ' ';
      line += f.key;
      line += '=';
      AppendValue(line, f.value);
    }
    line += '\n';
    return line;
  }
  const int colour = Colour(level);
  // Four letters keep the heads aligned: "warning" becomes WARN and "info" INFO. The upper-casing
  // works because LevelWord returns only lowercase ASCII letters.
  std::string word(LevelWord(level).substr(0, 4));
  for (char& c : word) c = static_cast<char>(c - 'a' + 'A');
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(when - start_).count();
  char head[64];
  std::snprintf(head, sizeof head, "\x1b[%dm%s\x1b[0m[%04lld] ", colour, word.c_str(), seconds);
  line += head;
  // One final newline is dropped so that the fields stay on the message's line.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  line += message;
  // Pads short messages so that fields line up in a column; longer ones are not cut.
  for (size_t n = CountRunes(message); n < 44; ++n) line += ' ';
  line += ' ';
  for (const Field& f : sorted) {
    std::snprintf(head, sizeof head, " \x1b[%dm", colour);
    line += head;
    line += f.key;
    line += "\x1b[0m=";
    AppendValue(line, f.value);
  }
  line += '\n';
  return line;
}

void Logger::Write(Level level, std::string_view message, std::span<const Field> fields) {
  if (!Enabled(level)) return;
  // Taken before the lock, so an entry that waits for another thread still shows when it was
  // logged.
  const auto when = output_.now();
  std::lock_guard<std::mutex> lock(mu_);
  if (!terminal_) terminal_ = output_.is_terminal();
  const std::string line = Format(level, message, fields, when);
  // mu_ is held during the write so that lines from different threads do not mix. The output hooks
  // must therefore not log through this same logger, which would deadlock.
  if (Status st = output_.write(line); !st.ok()) {
    output_.report_failure("Failed to write to log, " + st.message() + "\n");
  }
}

void Logger::WriteFatal(std::string_view message, std::span<const Field> fields) {
  Write(Level::kFatal, message, fields);
  output_.exit(1);
  // Reached only if the exit hook returns; the process ends even then, and also when the fatal
  // level is disabled and nothing was written.
  std::_Exit(1);
}

Logger& Default() {
  static Logger* const logger = new Logger();  // never destroyed: threads may log at exit
  return *logger;
}

void Entry::Logf(Level level, const char* format, ...) const {
  if (!logger_.Enabled(level)) return;
  va_list args;
  va_start(args, format);
  std::string message = VSprintf(format, args);
  va_end(args);
  logger_.Write(level, message, fields_);
}

// The body is repeated for each name because va_start works only inside the variadic function
// itself. The early level test saves formatting a message that would be dropped.
#define MOLTRIX_LOGF(Name, level)                 \
  void Name(const char* format, ...) {            \
    if (!Enabled(level)) return;                  \
    va_list args;                                 \
    va_start(args, format);                       \
    std::string message = VSprintf(format, args); \
    va_end(args);                                 \
    Default().Write(level, message);              \
  }

MOLTRIX_LOGF(Errorf, Level::kError)
MOLTRIX_LOGF(Warningf, Level::kWarning)
MOLTRIX_LOGF(Infof, Level::kInfo)
MOLTRIX_LOGF(Debugf, Level::kDebug)

#undef MOLTRIX_LOGF

}  // namespace moltrix::logging
