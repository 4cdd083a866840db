#include "base/errno_text.h"

#include <cstring>

namespace moltrix {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r: the text may or may not be in buf; thread-safe either way.
  std::string s = ::strerror_r(err, buf, sizeof buf);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || s[1] < 'A' || s[1] > 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace moltrix
