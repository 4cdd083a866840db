#include "http/clean_path.h"

#include "base/percent.h"

namespace moltrix::http {

namespace {

// Lexical clean of a rooted path: the result begins with "/" and has no trailing "/"
// unless it is "/" itself.
std::string CleanRooted(std::string_view path) {
  std::string out = "/";
  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = n;
    std::string_view segment = path.substr(i, end - i);
    i = end;
    if (segment == ".") continue;
    if (segment == "..") {
      // Drop the last segment, never the root.
      if (out.size() > 1) {
        size_t slash = out.rfind('/');
        out.resize(slash == 0 ? 1 : slash);
      }
      continue;
    }
    if (out.size() > 1) out += '/';
    out += segment;
  }
  return out;
}

// A path in a Location header keeps its segments' bytes (pchar) and its slashes.
bool KeepsUnescaped(unsigned char c) {
  return IsUriUnreserved(c) || IsUriSubDelim(c) || c == ':' || c == '@' || c == '/';
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out = CleanRooted(path);
  if (path.back() == '/' && out != "/") out += '/';
  return out;
}

std::string EscapePath(std::string_view path) { return PercentEncode(path, KeepsUnescaped); }

}  // namespace moltrix::http
