// Serving the requests of one connection: the HTTP/1.1 exchange on any synchronous
// byte stream (a TCP socket in the server; an in-memory stream in tests and fuzzing).
//
// Internal to the http module. ServeConnection runs on the connection's own thread and
// returns when the connection is to be closed; it never throws for anything the peer
// sends (Boost errors are taken as error codes), only for exhaustion (bad_alloc).
#pragma once

#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "http/request.h"

namespace moltrix::http::internal {

// Header bytes a request may carry, as much as common servers allow by default.
inline constexpr uint64_t kMaxHeaderBytes = (1u << 20) + 4096;
// A request body is read (and dropped) up to this size so that the connection can
// serve the next request; a longer body closes the connection after the answer.
inline constexpr uint64_t kMaxDiscardedBody = 256 * 1024;

// A request body that is counted and dropped: no handler of this server reads one.
struct DiscardBody {
  struct value_type {};

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      return boost::beast::buffer_bytes(buffers);
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }
  };
};

// A malformed request (as opposed to a closed or failed connection).
bool IsHttpSyntaxError(const boost::beast::error_code& ec);

// The message to send for `response`: HTTP/1.1, the handler's headers, Date,
// Content-Length, a sniffed Content-Type when the handler set none; no body for HEAD.
boost::beast::http::response<boost::beast::http::string_body> BuildResponse(Response response,
                                                                            bool head,
                                                                            bool keep_alive);

// Fills path and query from the request target ("/p?q" or "http://host/p?q"); false
// when the target is unusable.
bool SplitTarget(std::string_view target, Request& request);

// Writes a response; false when writing failed (the client has gone).
template <class Stream>
bool WriteResponse(Stream& stream, Response response, bool head, bool keep_alive) {
  auto message = BuildResponse(std::move(response), head, keep_alive);
  boost::beast::error_code ec;
  boost::beast::http::write(stream, message, ec);
  return !ec;
}

// An error answer, after which the connection closes.
template <class Stream>
void WriteError(Stream& stream, int status, std::string text) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  WriteResponse(stream, std::move(response), false, false);
}

enum class Ending {
  kDrop,       // close at once (peer gone, abandoned request, malformed input)
  kHalfClose,  // the last answer asked to close: end the sending side first
};

// Reads requests from `stream` one after another and answers each with `handler`,
// until the connection ends. `remote` names the peer in Request::remote_address.
template <class Stream>
Ending ServeConnection(Stream& stream, const Handler& handler, const std::string& remote) {
  namespace beast = boost::beast;
  namespace bhttp = boost::beast::http;
  beast::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<DiscardBody> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    // No limit yet (boost::none is mishandled by some Beast versions); the body is
    // judged once the header is known.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::read_header(stream, buffer, parser, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        WriteError(stream, 431, "431 Request Header Fields Too Large");
      } else if (IsHttpSyntaxError(ec)) {
        WriteError(stream, 400, "400 Bad Request");
      }
      return Ending::kDrop;  // otherwise: closed by the client, or the network failed
    }
    const auto& header = parser.get();
    size_t hosts = header.count(bhttp::field::host);
    if (header.version() >= 11 && hosts == 0) {
      WriteError(stream, 400, "400 Bad Request: missing required Host header");
      return Ending::kDrop;
    }
    if (hosts > 1) {
      WriteError(stream, 400, "400 Bad Request: too many Host headers");
      return Ending::kDrop;
    }

    bool keep_alive = header.keep_alive();
    if (!parser.is_done()) {
      auto expect = header[bhttp::field::expect];
      boost::optional<std::uint64_t> length = parser.content_length();
      if (beast::iequals(expect, "100-continue") || (length && *length > kMaxDiscardedBody)) {
        keep_alive = false;  // the body stays unread; this connection ends with the answer
      } else {
        parser.body_limit(kMaxDiscardedBody);
        bhttp::read(stream, buffer, parser, ec);
        if (ec == bhttp::error::body_limit) {
          keep_alive = false;
        } else if (IsHttpSyntaxError(ec)) {
          WriteError(stream, 400, "400 Bad Request");
          return Ending::kDrop;
        } else if (ec) {
          return Ending::kDrop;
        }
      }
    }

    Request request;
    request.method = std::string(header.method_string());
    request.target = std::string(header.target());
    request.remote_address = remote;
    for (const auto& field : header) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    Response response;
    if (request.target == "*") {
      if (request.method != "OPTIONS") {
        WriteError(stream, 400, "400 Bad Request");
        return Ending::kDrop;
      }
    } else if (!SplitTarget(request.target, request)) {
      WriteError(stream, 400, "400 Bad Request");
      return Ending::kDrop;
    } else {
      response = handler(request);
    }
    if (response.abandon) return Ending::kDrop;
    if (!WriteResponse(stream, std::move(response), request.method == "HEAD", keep_alive)) {
      return Ending::kDrop;
    }
    if (!keep_alive) return Ending::kHalfClose;
  }
}

}  // namespace moltrix::http::internal
