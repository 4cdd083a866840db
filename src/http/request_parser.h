// Reading one request's header (and dropping its body) without Beast's field table,
// whose 16-bit lengths cap a single header line at 64 KiB: here a line may be as long
// as the header block allows.
//
// Internal to the http module. One RequestParser per request, used by one task.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "http/request.h"

namespace moltrix::http::internal {

// Header bytes a request may carry, as much as common servers allow by default.
inline constexpr uint32_t kMaxHeaderBytes = (1u << 20) + 4096;
// The longest request target served; a longer one is answered 414.
inline constexpr size_t kMaxTargetBytes = 64 * 1024;

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // The request: method, target and headers, once the header is done (path, query and
  // remote address are the caller's to fill).
  Request& request() { return *request_; }
  int version() const { return version_; }
  size_t host_fields() const { return hosts_; }
  bool has_expect_continue() const { return expect_continue_; }
  // The target was longer than kMaxTargetBytes; parsing stopped at the request line.
  bool target_too_long() const { return target_too_long_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  // The body is counted and dropped: no handler of this server reads one.
  size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  // Made at the request line, which is parsed only once the whole header is there: a
  // parser waiting for the rest of a header stays small.
  std::unique_ptr<Request> request_;
  int version_ = 0;
  size_t hosts_ = 0;
  bool expect_seen_ = false;
  bool expect_continue_ = false;
  bool target_too_long_ = false;
};

}  // namespace moltrix::http::internal
