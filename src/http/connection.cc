/*
 * Supplies the parts of the HTTP exchange that do not depend on the stream type, for the
 * coroutines in connection.h. IsHttpSyntaxError decides whether a failed read earns a 400 answer,
 * SplitTarget prepares the request before the handler runs, and ResponseHead turns the handler's
 * response into the bytes sent ahead of the body. They keep no state between requests.
 */
#include "http/connection.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <ctime>

#include "base/percent.h"
#include "http/sniff.h"

namespace moltrix::http::internal {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, n);
}

bool HasBodyForStatus(int status) { return !(status < 200 || status == 204 || status == 304); }

}  // namespace

bool IsHttpSyntaxError(const beast::error_code& ec) {
  static const beast::error_category& http_category =
      bhttp::make_error_code(bhttp::error::end_of_stream).category();
  if (ec.category() != http_category) return false;
  // These codes mean a closed connection, an incomplete message or a reached limit, which callers
  // handle separately; any other code of this category counts as malformed input.
  switch (static_cast<bhttp::error>(ec.value())) {
    case bhttp::error::end_of_stream:
    case bhttp::error::partial_message:
    case bhttp::error::need_more:
    case bhttp::error::header_limit:
    case bhttp::error::body_limit:
    case bhttp::error::buffer_overflow:
      return false;
    default:
      return true;
  }
}

std::string ResponseHead(const Response& response, bool head, bool keep_alive, bool& send_body) {
  const unsigned status = static_cast<unsigned>(response.status);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  bool has_type = false;
  bool has_encoding = false;
  auto add = [&out](std::string_view name, std::string_view value) {
    out.append(name);
    out += ": ";
    out.append(value);
    out += "\r\n";
  };
  for (const Header& h : response.headers) {
    add(h.first, h.second);
    if (beast::iequals(h.first, "Content-Type")) has_type = true;
    if (beast::iequals(h.first, "Content-Encoding")) has_encoding = true;
  }
  const bool body_allowed = HasBodyForStatus(response.status);
  // With a Content-Encoding the body holds encoded bytes, so sniffing them would describe the
  // encoding and not the content.
  if (body_allowed && !has_type && !has_encoding && !response.body.empty()) {
    add("Content-Type", DetectContentType(response.body));
  }
  add("Date", HttpDate());
  // An empty body still gets a length of 0, which tells a client on a kept connection where the
  // answer ends. For HEAD it is the size of the body left unsent.
  if (body_allowed) add("Content-Length", std::to_string(response.body.size()));
  if (!keep_alive) add("Connection", "close");
  out += "\r\n";
  send_body = body_allowed && !head;
  return out;
}

bool SplitTarget(std::string_view target, Request& request) {
  std::string_view rest;
  if (!target.empty() && target[0] == '/') {
    rest = target;
  } else {
    size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
    size_t path_start = target.find_first_of("/?", scheme_end + 3);
    rest = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  }
  size_t question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  if (question != std::string_view::npos) {
    // Tells "/p?" with its empty query from "/p" without one.
    request.has_query = true;
    request.raw_query = std::string(rest.substr(question + 1));
  }
  // Decoding comes after the split, so an escaped %3F in the path is not taken for the start of
  // the query.
  return PercentDecode(path, PlusSign::kItself, request.path);
}

}  // namespace moltrix::http::internal
