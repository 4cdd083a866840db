#include "http/connection.h"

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

bhttp::response<bhttp::string_body> BuildResponse(Response response, bool head, bool keep_alive) {
  bhttp::response<bhttp::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(response.status));
  bool has_type = false;
  bool has_encoding = false;
  for (const Header& h : response.headers) {
    out.insert(h.first, h.second);
    if (beast::iequals(h.first, "Content-Type")) has_type = true;
    if (beast::iequals(h.first, "Content-Encoding")) has_encoding = true;
  }
  const bool body_allowed = HasBodyForStatus(response.status);
  if (body_allowed && !has_type && !has_encoding && !response.body.empty()) {
    out.set(bhttp::field::content_type, DetectContentType(response.body));
  }
  out.set(bhttp::field::date, HttpDate());
  if (body_allowed) {
    out.content_length(response.body.size());
    if (!head) out.body() = std::move(response.body);
  }
  out.keep_alive(keep_alive);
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
    request.has_query = true;
    request.raw_query = std::string(rest.substr(question + 1));
  }
  return PercentDecode(path, PlusSign::kItself, request.path);
}

}  // namespace moltrix::http::internal
