// The byte streams a connection can be served on.
//
// The connection code (connection.h) is written once for any Asio asynchronous stream.
// What differs between streams is given by a specialisation of StreamTraits:
//   static auto AsyncWaitReadable(Stream&, Token&&)
//       an asynchronous operation, void(error_code), that completes once bytes (or the
//       end of the stream) can be read, holding no buffer while it waits, so that an
//       idle connection costs little;
//   static asio::awaitable<void> EndSending(Stream&)
//       ends the sending side after a last answer (plain TCP: a FIN), so that the peer
//       reads the whole answer before the connection closes.
//
// Plain TCP is below; the TLS stream's specialisation is in tls_stream.h
// (AsyncWaitReadable completes at once while the TLS layer holds decrypted bytes, else
// waits on the socket beneath; EndSending sends close_notify). The server's accept loop
// wraps the accepted socket and runs the handshake before ServeConnection.
//
// Internal to the http module.
#pragma once

#include <utility>  // before Asio's coroutine support, which uses std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace moltrix::http::internal {

template <class Stream>
struct StreamTraits;

template <>
struct StreamTraits<boost::asio::ip::tcp::socket> {
  using Socket = boost::asio::ip::tcp::socket;

  template <class Token>
  static auto AsyncWaitReadable(Socket& socket, Token&& token) {
    return socket.async_wait(Socket::wait_read, std::forward<Token>(token));
  }

  static boost::asio::awaitable<void> EndSending(Socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_send, ignored);
    co_return;
  }
};

}  // namespace moltrix::http::internal
