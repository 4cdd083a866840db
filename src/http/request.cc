#include "http/request.h"

#include <strings.h>

namespace moltrix::http {

std::string_view Request::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (h.first.size() == name.size() &&
        strncasecmp(h.first.data(), name.data(), name.size()) == 0) {
      return h.second;
    }
  }
  return {};
}

}  // namespace moltrix::http
