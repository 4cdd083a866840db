// Arbitrary bytes as a log message and field value, in both line forms: one line per
// entry, always, and a quoted text is valid UTF-8 that never holds a line feed,
// carriage return or NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/quote.h"
#include "base/utf8.h"
#include "log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = moltrix::Quote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
  for (char c : quoted) {
    if (c == '\n' || c == '\r' || c == '\0') __builtin_trap();
  }
  for (size_t i = 0; i < quoted.size();) {
    const moltrix::DecodedRune r = moltrix::DecodeRune(std::string_view(quoted).substr(i));
    if (!r.valid) __builtin_trap();
    i += r.width;
  }
  for (bool terminal : {false, true}) {
    std::vector<std::string> lines;
    moltrix::logging::Output o;
    o.write = [&](std::string_view entry) {
      lines.emplace_back(entry);
      return moltrix::Status::Ok();
    };
    o.is_terminal = [terminal] { return terminal; };
    moltrix::logging::Logger logger(o);
    moltrix::logging::Entry(logger).WithField("log-level-value", text).Warning(text);
    if (lines.size() != 1 || lines[0].empty() || lines[0].back() != '\n') __builtin_trap();
    // In the key=value form the only line feed is the last byte.
    if (!terminal && lines[0].find('\n') != lines[0].size() - 1) __builtin_trap();
  }
  return 0;
}
