#include "http/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace moltrix::http::internal {

namespace bhttp = boost::beast::http;

RequestParser::RequestParser() {
  header_limit(kMaxHeaderBytes);
  // No limit yet (boost::none is mishandled by some Beast versions); the body is judged
  // once the header is known.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target,
                                    int version, error_code& ec) {
  if (target.size() > kMaxTargetBytes) {
    target_too_long_ = true;
    ec = bhttp::error::bad_target;
    return;
  }
  request_ = std::make_unique<Request>();
  request_->method.assign(method.data(), method.size());
  request_->target.assign(target.data(), target.size());
  version_ = version;
}

void RequestParser::on_field_impl(bhttp::field name, string_view name_string, string_view value,
                                  error_code&) {
  if (name == bhttp::field::host) ++hosts_;
  if (name == bhttp::field::expect && !expect_seen_) {  // the first Expect line counts
    expect_seen_ = true;
    expect_continue_ = boost::beast::iequals(value, "100-continue");
  }
  request_->headers.emplace_back(std::string(name_string.data(), name_string.size()),
                                 std::string(value.data(), value.size()));
}

}  // namespace moltrix::http::internal
