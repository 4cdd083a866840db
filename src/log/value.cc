/*
 * Scans a log value byte by byte, then appends it unchanged or quoted to the caller's string.
 */
#include "log/value.h"

#include "base/quote.h"

namespace moltrix::logging {

bool NeedsQuoting(std::string_view text) {
  for (char ch : text) {
    // Bytes of multi-byte UTF-8 characters match none of these, so "é" is quoted, like "a=b".
    const bool bare = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' ||
                      ch == '/' || ch == '@' || ch == '^' || ch == '+';
    if (!bare) return true;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view text) {
  if (NeedsQuoting(text)) {
    AppendQuoted(out, text);
  } else {
    out.append(text);
  }
}

}  // namespace moltrix::logging
