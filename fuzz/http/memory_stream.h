// An in-memory asynchronous byte stream: reads come from a fixed input (in small pieces,
// so that partial reads are exercised), writes are collected. Serves the connection code
// where a socket would, with every operation completing at once through its executor.
#pragma once

#include <utility>  // before Asio's coroutine support, which uses std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "http/connection.h"
#include "http/stream.h"

namespace moltrix::http::fuzzing {

// Runs one connection over a string instead of a socket, on the calling thread. ServeFromMemory
// spawns the connection's coroutine on a local io_context and runs it until no work is left; reads
// eat the input from the front, writes append to the output, and the collected output is the
// result. Completions go through the executor's queue, so the coroutine suspends and resumes as it
// would on a socket, but without waiting on real I/O.
class MemoryStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  MemoryStream(executor_type executor, std::string_view input)
      : executor_(std::move(executor)), input_(input) {}

  executor_type get_executor() const { return executor_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& buffers) {
          boost::system::error_code ec;
          std::size_t n = 0;
          // End of file comes only from a read that starts with nothing left, never together with
          // data.
          if (input_.empty()) {
            ec = boost::asio::error::eof;
          } else {
            // A read gives at most 97 bytes, or less if the caller's buffers are smaller: with
            // large buffers, 200 bytes of input arrive as 97, 97 and 6, and the fourth read
            // reports end of file.
            n = boost::asio::buffer_copy(
                buffers,
                boost::asio::buffer(input_.data(), std::min<std::size_t>(input_.size(), 97)));
            input_.remove_prefix(n);
          }
          // Posted, not called here: an asynchronous operation must not run its handler inside the
          // call that starts it.
          boost::asio::post(executor_, [handler = std::move(handler), ec, n]() mutable {
            std::move(handler)(ec, n);
          });
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          std::size_t n = 0;
          for (auto it = boost::asio::buffer_sequence_begin(buffers);
               it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer b(*it);
            // The bytes are copied before the completion is posted, and a write always takes the
            // whole sequence, so there are no short writes.
            output_.append(static_cast<const char*>(b.data()), b.size());
            n += b.size();
          }
          boost::asio::post(executor_, [handler = std::move(handler), n]() mutable {
            std::move(handler)(boost::system::error_code(), n);
          });
        },
        token, buffers);
  }

  const std::string& output() const { return output_; }

 private:
  executor_type executor_;
  // A view, not a copy: the caller's bytes must outlive the stream.
  std::string_view input_;
  std::string output_;
};

// Calls the handler in the connection's own task.
struct InlineInvoke {
  const Handler* handler;
  boost::asio::awaitable<Response> operator()(const Request& request) {
    co_return (*handler)(request);
  }
};

// Serves `input` as one connection and returns what the server wrote.
inline std::string ServeFromMemory(std::string_view input, const Handler& handler) {
  boost::asio::io_context io;
  MemoryStream stream(io.get_executor(), input);
  InlineInvoke invoke{&handler};
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        internal::Outcome outcome = co_await internal::ServeConnection(stream, invoke, "fuzz:1");
        if (outcome.ending == internal::Ending::kEndSending) co_await internal::Linger(stream);
      },
      boost::asio::detached);
  // The coroutine holds stream and invoke by reference; running the context here, before they go
  // out of scope, keeps those references valid.
  io.run();
  return stream.output();
}

}  // namespace moltrix::http::fuzzing

namespace moltrix::http::internal {

template <>
struct StreamTraits<fuzzing::MemoryStream> {
  template <class Token>
  static auto AsyncWaitReadable(fuzzing::MemoryStream& stream, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [&stream](auto handler) {
          // Reports readable even when the input is used up; the read that follows then gets the
          // end of file.
          boost::asio::post(stream.get_executor(), [handler = std::move(handler)]() mutable {
            std::move(handler)(boost::system::error_code());
          });
        },
        token);
  }
  static boost::asio::awaitable<void> EndSending(fuzzing::MemoryStream&) { co_return; }
};

}  // namespace moltrix::http::internal
