// A TLS connection as an Asio asynchronous stream, for the connection code
// (connection.h): OpenSSL reads and writes the non-blocking socket itself (through
// base/socket_bio.h, so a gone peer never raises SIGPIPE), and the
// stream waits for the socket whenever OpenSSL asks for more bytes or for room.
//
// No buffer of its own: with the context's SSL_MODE_RELEASE_BUFFERS an idle connection
// holds only OpenSSL's session state, a few KiB. A write gathers up to one record's
// worth of small buffers (an answer's head and a small body) into one TLS record.
// Operations complete through the socket's executor, never inside the initiating call.
//
// Internal to the http module. One reader and one writer at a time, as for a socket.
// The socket must outlive the stream; the stream holds its ServerTls.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <utility>  // before Asio's coroutine support, which uses std::exchange

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/socket_bio.h"
#include "http/stream.h"
#include "http/tls_context.h"

namespace moltrix::http::internal {

class TlsStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;

  // Makes the server side of a TLS connection on `socket` (set non-blocking here).
  // ok() is false when OpenSSL could not make one.
  TlsStream(Socket& socket, std::shared_ptr<ServerTls> tls)
      : socket_(socket), tls_(std::move(tls)) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    ssl_ = SSL_new(tls_->context().native_handle());
    BIO* bio = ssl_ != nullptr ? moltrix::NewSocketBio(socket_.native_handle()) : nullptr;
    if (bio != nullptr) {
      SSL_set_bio(ssl_, bio, bio);
      SSL_set_accept_state(ssl_);
      SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    } else {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
  }
  ~TlsStream() { SSL_free(ssl_); }
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  bool ok() const { return ssl_ != nullptr; }
  executor_type get_executor() { return socket_.get_executor(); }
  Socket& socket() { return socket_; }
  SSL* native_handle() { return ssl_; }

  // The handshake. Empty when it succeeded, else why it failed ("peer did not return
  // a certificate", "connection closed").
  boost::asio::awaitable<std::string> Handshake() {
    for (;;) {
      errno = 0;
      ERR_clear_error();
      const int r = SSL_do_handshake(ssl_);
      if (r == 1) co_return std::string();
      const int error = SSL_get_error(ssl_, r);
      std::optional<Socket::wait_type> wait = WaitFor(error);
      if (!wait) co_return Failure(error).message();
      boost::system::error_code ec;
      co_await socket_.async_wait(*wait,
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) co_return ec.message();
    }
  }

  // Whether decrypted or received bytes wait inside OpenSSL (the socket may then be
  // quiet while a read would still return data).
  bool HasBuffered() const { return SSL_pending(ssl_) > 0 || SSL_has_pending(ssl_) == 1; }

  // Sends close_notify once, without waiting for the peer's.
  void SendCloseNotify() {
    ERR_clear_error();
    if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer(*it).size() != 0) {
        first = *it;
        break;
      }
    }
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        Op<Read>{this, Read{first}, false, std::nullopt}, token, socket_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    Write write;
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
    if (it != end && boost::asio::const_buffer(*it).size() >= kRecord) {
      write.data = *it;  // large enough alone: no copy
    } else {
      for (; it != end && write.gathered.size() < kRecord; ++it) {
        boost::asio::const_buffer b(*it);
        const size_t take = std::min(b.size(), kRecord - write.gathered.size());
        const char* p = static_cast<const char*>(b.data());
        write.gathered.insert(write.gathered.end(), p, p + take);
      }
    }
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        Op<Write>{this, std::move(write), false, std::nullopt}, token, socket_);
  }

 private:
  static constexpr size_t kRecord = 16 * 1024;  // the most a TLS record carries

  struct Read {
    boost::asio::mutable_buffer into;
    int Call(SSL* ssl, size_t& n) { return SSL_read_ex(ssl, into.data(), into.size(), &n); }
    bool empty() const { return into.size() == 0; }
  };
  struct Write {
    boost::asio::const_buffer data;
    std::vector<char> gathered;
    int Call(SSL* ssl, size_t& n) {
      if (!gathered.empty()) return SSL_write_ex(ssl, gathered.data(), gathered.size(), &n);
      return SSL_write_ex(ssl, data.data(), data.size(), &n);
    }
    bool empty() const { return data.size() == 0 && gathered.empty(); }
  };

  // What to wait for after `error`; nullopt: the connection has failed or ended.
  static std::optional<Socket::wait_type> WaitFor(int error) {
    if (error == SSL_ERROR_WANT_READ) return Socket::wait_read;
    if (error == SSL_ERROR_WANT_WRITE) return Socket::wait_write;
    return std::nullopt;
  }

  boost::system::error_code Failure(int error) const {
    namespace asio = boost::asio;
    if (error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      return boost::system::error_code(errno, boost::system::system_category());
    }
    const unsigned long code = ERR_get_error();
    if (code == 0) return asio::ssl::error::stream_truncated;  // closed without close_notify
    return boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category());
  }

  // One read or write: tried at once, then again each time the socket is ready. A
  // result found before any wait is handed over through a post.
  template <class Kind>
  struct Op {
    TlsStream* stream;
    Kind kind;
    bool waited = false;
    std::optional<std::pair<boost::system::error_code, size_t>> result;

    template <class Self>
    void operator()(Self& self, boost::system::error_code wait_error = {}) {
      if (result) return self.complete(result->first, result->second);
      size_t n = 0;
      boost::system::error_code ec = wait_error;
      if (!ec && !kind.empty()) {
        errno = 0;
        ERR_clear_error();
        const int r = kind.Call(stream->ssl_, n);
        if (r != 1) {
          const int error = SSL_get_error(stream->ssl_, r);
          if (std::optional<Socket::wait_type> wait = WaitFor(error)) {
            waited = true;
            return stream->socket_.async_wait(*wait, std::move(self));
          }
          ec = stream->Failure(error);
          n = 0;
        }
      }
      if (waited) return self.complete(ec, n);
      result.emplace(ec, n);
      boost::asio::post(stream->socket_.get_executor(), std::move(self));
    }
  };

  Socket& socket_;
  std::shared_ptr<ServerTls> tls_;
  SSL* ssl_ = nullptr;
};

template <>
struct StreamTraits<TlsStream> {
  // Completes at once (through the executor) while OpenSSL holds bytes, else when the
  // socket beneath has some.
  template <class Token>
  static auto AsyncWaitReadable(TlsStream& stream, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [&stream](auto handler) {
          if (stream.HasBuffered()) {
            auto ex = boost::asio::get_associated_executor(handler, stream.get_executor());
            boost::asio::post(
                ex, [h = std::move(handler)]() mutable { h(boost::system::error_code()); });
          } else {
            stream.socket().async_wait(TlsStream::Socket::wait_read, std::move(handler));
          }
        },
        token);
  }

  static boost::asio::awaitable<void> EndSending(TlsStream& stream) {
    stream.SendCloseNotify();
    boost::system::error_code ignored;
    stream.socket().shutdown(TlsStream::Socket::shutdown_send, ignored);
    co_return;
  }
};

}  // namespace moltrix::http::internal
