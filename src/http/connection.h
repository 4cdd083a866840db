// Serving the requests of one connection: the HTTP/1.1 exchange as a coroutine on any
// Asio asynchronous stream (a TCP socket in the server; an in-memory stream in tests,
// benchmarks and fuzzing), see stream.h for what a stream type must provide.
//
// Internal to the http module. ServeConnection runs as the connection's own task and
// returns when the connection is to be closed. It never throws for anything the peer
// sends (Asio and Beast errors are taken as error codes), only for exhaustion
// (bad_alloc). An idle connection waits without a buffer; a half-sent request holds
// only the bytes that have arrived.
#pragma once

#include <utility>  // before Asio's coroutine support, which uses std::exchange

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"
#include "http/stream.h"

namespace moltrix::http::internal {

// A request body is read (and dropped) up to this size so that the connection can
// serve the next request; a longer body closes the connection after the answer.
inline constexpr uint64_t kMaxDiscardedBody = 256 * 1024;
// After a last answer, bytes the peer still sends are read and dropped up to this many
// so that closing does not reset the connection under the answer.
inline constexpr size_t kMaxDrainedBytes = 4 << 20;

// A malformed request (as opposed to a closed or failed connection).
bool IsHttpSyntaxError(const boost::beast::error_code& ec);

// The status line and headers to send for `response`: HTTP/1.1, the handler's headers
// in order, a sniffed Content-Type when the handler set none (nor a Content-Encoding),
// Date, Content-Length where the status allows a body, "Connection: close" when the
// connection ends with this answer. `send_body` tells whether the body follows (not for
// HEAD, nor for statuses without a body).
std::string ResponseHead(const Response& response, bool head, bool keep_alive, bool& send_body);

// Fills path and query from the request target ("/p?q" or "http://host/p?q"); false
// when the target is unusable.
bool SplitTarget(std::string_view target, Request& request);

// Writes a response; false when writing failed (the client has gone).
template <class Stream>
boost::asio::awaitable<bool> WriteResponse(Stream& stream, const Response& response, bool head,
                                           bool keep_alive) {
  bool send_body = false;
  const std::string header = ResponseHead(response, head, keep_alive, send_body);
  std::array<boost::asio::const_buffer, 2> pieces{
      boost::asio::buffer(header),
      send_body ? boost::asio::buffer(response.body) : boost::asio::const_buffer()};
  boost::system::error_code ec;
  co_await boost::asio::async_write(stream, pieces,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_return !ec;
}

// An error answer, after which the connection closes.
template <class Stream>
boost::asio::awaitable<void> WriteError(Stream& stream, int status, std::string_view text) {
  co_await WriteResponse(stream, ErrorAnswer(status, text), false, false);
}

enum class Ending {
  kDrop,        // close at once (peer gone, abandoned request)
  kEndSending,  // a last answer was sent: end the sending side, drain, then close
};

struct Outcome {
  Ending ending = Ending::kDrop;
  std::string diagnostic;  // a line for the server's diagnostics, or empty
};

// Serves one request whose header `parser` has read from `buffer` (`ec` tells how
// that went). Returns nothing when the connection stays open for the next request.
template <class Stream, class Invoke>
boost::asio::awaitable<std::optional<Outcome>> ServeRequest(
    Stream& stream, boost::beast::flat_buffer& buffer, std::unique_ptr<RequestParser> parser,
    boost::system::error_code ec, Invoke& invoke, const std::string& remote) {
  namespace asio = boost::asio;
  namespace bhttp = boost::beast::http;
  const Outcome drop{Ending::kDrop, {}};
  const Outcome last{Ending::kEndSending, {}};
  if (ec) {
    if (parser->target_too_long()) {
      co_await WriteError(stream, 414, kUriTooLongText);
    } else if (ec == bhttp::error::header_limit) {
      co_await WriteError(stream, 431, "431 Request Header Fields Too Large");
    } else if (IsHttpSyntaxError(ec)) {
      co_await WriteError(stream, 400, "400 Bad Request");
    } else {
      co_return drop;  // closed by the client, or the network failed
    }
    co_return last;
  }
  if (parser->version() >= 11 && parser->host_fields() == 0) {
    co_await WriteError(stream, 400, "400 Bad Request: missing required Host header");
    co_return last;
  }
  if (parser->host_fields() > 1) {
    co_await WriteError(stream, 400, "400 Bad Request: too many Host headers");
    co_return last;
  }

  bool keep_alive = parser->keep_alive();
  if (!parser->is_done()) {
    boost::optional<std::uint64_t> length = parser->content_length();
    if (parser->has_expect_continue() || (length && *length > kMaxDiscardedBody)) {
      keep_alive = false;  // the body stays unread; this connection ends with the answer
    } else {
      parser->body_limit(kMaxDiscardedBody);
      co_await bhttp::async_read(stream, buffer, *parser,
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        keep_alive = false;
      } else if (IsHttpSyntaxError(ec)) {
        co_await WriteError(stream, 400, "400 Bad Request");
        co_return last;
      } else if (ec) {
        co_return drop;
      }
    }
  }

  Request& request = parser->request();
  request.remote_address = remote;
  Response response;
  if (request.target == "*") {
    if (request.method != "OPTIONS") {
      co_await WriteError(stream, 400, "400 Bad Request");
      co_return last;
    }
  } else if (!SplitTarget(request.target, request)) {
    co_await WriteError(stream, 400, "400 Bad Request");
    co_return last;
  } else {
    response = co_await invoke(request);
  }
  if (response.abandon) co_return Outcome{Ending::kDrop, std::move(response.diagnostic)};
  if (response.close) keep_alive = false;
  if (!co_await WriteResponse(stream, response, request.method == "HEAD", keep_alive)) {
    co_return drop;
  }
  if (!keep_alive) co_return last;
  co_return std::nullopt;
}

// Reads requests from `stream` one after another and answers each with
// `co_await invoke(request)` (a Response), until the connection ends. `remote` names
// the peer in Request::remote_address. The caller closes the stream afterwards, ending
// the sending side first for Ending::kEndSending (see Linger).
//
// While a request's header is incomplete the task waits for readability, not in a read:
// no read buffer is lent to the stream meanwhile, only the bytes that have arrived are
// kept, and nothing else of the request exists before its first byte.
template <class Stream, class Invoke>
boost::asio::awaitable<Outcome> ServeConnection(Stream& stream, Invoke& invoke,
                                                const std::string& remote) {
  namespace asio = boost::asio;
  boost::beast::flat_buffer buffer;
  std::unique_ptr<RequestParser> parser;
  boost::system::error_code ec;
  for (;;) {
    if (buffer.size() > 0) {
      if (!parser) parser = std::make_unique<RequestParser>();
      buffer.consume(parser->put(buffer.data(), ec));
      if (ec != boost::beast::http::error::need_more) {
        std::optional<Outcome> done =
            co_await ServeRequest(stream, buffer, std::move(parser), ec, invoke, remote);
        if (done) co_return std::move(*done);
        ec = {};
        continue;
      }
      ec = {};
    }
    // Keep only what arrived while waiting (a few hundred bytes of a half-sent header,
    // or nothing between requests).
    if (buffer.capacity() - buffer.size() > 256 && buffer.size() < 16 * 1024) {
      buffer.shrink_to_fit();
    }
    co_await StreamTraits<Stream>::AsyncWaitReadable(stream,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Outcome{};
    size_t room = std::max<size_t>(512, buffer.capacity() - buffer.size());
    size_t n = co_await stream.async_read_some(buffer.prepare(std::min<size_t>(room, 64 * 1024)),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Outcome{};  // closed by the client (mid-request or not), or failed
    buffer.commit(n);
  }
}

// Ends the sending side and reads what the peer still sends (dropped, up to
// kMaxDrainedBytes) until it closes, so that the last answer arrives whole.
template <class Stream>
boost::asio::awaitable<void> Linger(Stream& stream) {
  namespace asio = boost::asio;
  co_await StreamTraits<Stream>::EndSending(stream);
  size_t drained = 0;
  boost::system::error_code ec;
  while (drained < kMaxDrainedBytes) {
    // A peer that neither sends nor closes holds no buffer here either.
    co_await StreamTraits<Stream>::AsyncWaitReadable(stream,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    auto scratch = std::make_unique<char[]>(4096);
    size_t n = co_await stream.async_read_some(asio::buffer(scratch.get(), 4096),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

}  // namespace moltrix::http::internal
