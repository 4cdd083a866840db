/*
 * Answers each request by its exact path, after first redirecting paths that are not in canonical
 * form. Serve compares the path with its cleaned copy, then tries the map of exact paths, then the
 * fallback handler, then a built-in 404. Handlers must be registered before serving starts, as the
 * map has no lock.
 */
#include "http/router.h"

#include "http/clean_path.h"

namespace moltrix::http {

namespace {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Response Redirect(const Request& request, const std::string& clean) {
  std::string location = EscapePath(clean);
  // The flag decides, not the text, so a query that is present but empty still leaves a "?" at the
  // end.
  if (request.has_query) {
    location += '?';
    location += request.raw_query;
  }
  if (location.size() > kMaxLocationBytes) {
    // Escaping can make the cleaned path longer than the target that was sent.
    return ErrorAnswer(414, kUriTooLongText);
  }
  Response response;
  response.status = 301;
  response.headers.emplace_back("Location", location);
  if (request.method == "GET" || request.method == "HEAD") {
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n";
  }
  return response;
}

}  // namespace

void Router::Handle(std::string path, Handler handler) {
  // A path registered twice keeps only the later handler.
  exact_[std::move(path)] = std::move(handler);
}

void Router::HandleOthers(Handler handler) { others_ = std::move(handler); }

Response Router::Serve(const Request& request) const {
  std::string clean = CleanPath(request.path);
  // This comes before the lookup, so a handler registered under "/a//b" is never reached: the
  // request is redirected first.
  if (clean != request.path) return Redirect(request, clean);
  auto it = exact_.find(request.path);
  if (it != exact_.end()) return it->second(request);
  if (others_) return others_(request);
  Response missing = TextAnswer(404, "404 page not found\n");
  missing.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return missing;
}

Handler Router::AsHandler() const {
  return [this](const Request& request) { return Serve(request); };
}

}  // namespace moltrix::http
