/*
 * Finds request headers and builds plain-text answers.
 */
#include "http/request.h"

#include <strings.h>

#include <utility>

namespace moltrix::http {

// The view points into this Request and must not outlive it or a change to its headers. An absent
// header and one with an empty value look the same.
std::string_view Request::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (h.first.size() == name.size() &&
        strncasecmp(h.first.data(), name.data(), name.size()) == 0) {
      return h.second;
    }
  }
  return {};
}

Response TextAnswer(int status, std::string body) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

Response ErrorAnswer(int status, std::string_view text) {
  Response response = TextAnswer(status, std::string(text));
  response.close = true;
  return response;
}

}  // namespace moltrix::http
