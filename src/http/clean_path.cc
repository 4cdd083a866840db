#include "http/clean_path.h"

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

bool KeepsUnescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out = CleanRooted(path);
  if (path.back() == '/' && out != "/") out += '/';
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (KeepsUnescaped(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace moltrix::http
