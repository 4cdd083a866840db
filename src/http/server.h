// The HTTP/1.1 server: one TCP listener; every accepted connection is served by a task
// of its own, a coroutine on a small pool of threads, so that an idle or half-sent
// connection costs a socket and a few hundred bytes, not a thread.
//
// Listen() opens the listener; Serve() accepts connections until the listener fails
// (or Stop() is called). A connection's task reads requests one after another
// (persistent connections), hands each to the Handler and writes its Response; HEAD
// requests get the headers of the answer without its body. The Handler runs on a
// thread of its own (reused from request to request), as it may block for long, so
// requests never wait for each other. Malformed requests get 400, a request target
// over 64 KiB gets 414, a header block over 1 MiB gets 431; the connection is then
// closed once the client has read the answer. No time-outs and no limit on the number
// of connections. The server's own diagnostics (abandoned requests, failed
// connections, accept errors) are rate-limited lines (see DiagnosticLog).
//
// With a TLS source (ServerOptions::tls) every connection speaks TLS with the context
// the source gives when it is accepted; the handshake waits like the rest of the
// connection's I/O. A client that sends plain HTTP instead gets 400 with a one-line
// text saying that the server speaks HTTPS, and the connection ends.
//
// Thread-safety: Serve() runs on one thread; Stop() and port() may be called from any
// thread. The Handler is called from many threads at once. Destroying the Server stops
// it and waits until every connection has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "http/request.h"
#include "http/tls_context.h"

namespace moltrix::http {

struct ServerOptions {
  // Receives each diagnostic line of the server (no line feed); empty: the logger, at
  // error level.
  std::function<void(std::string_view line)> diagnostic;
  // Where each new connection takes its TLS context from; empty: plain HTTP. A source
  // that gives none drops the connection (never plain HTTP in its place).
  std::function<std::shared_ptr<ServerTls>()> tls;
};

class Server {
 public:
  // Opens a listener on `address` ("host:port", see ResolveListenAddress). An empty
  // host listens on all interfaces, IPv6 and IPv4 alike where the system allows it.
  // Failures read like "listen tcp :9460: bind: address already in use".
  static Result<std::unique_ptr<Server>> Listen(std::string_view address, Handler handler,
                                                ServerOptions options = {});

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves connections. Returns only when accepting fails for good (the
  // error reads like "accept tcp [::]:9460: ...") or after Stop().
  Status Serve();

  // Closes the listener and every open connection, then waits until all connections
  // have ended (a handler that is running is let finish). Idempotent.
  void Stop();

  // The port the listener is bound to (useful with port 0).
  uint16_t port() const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state);
  const std::shared_ptr<State> state_;
};

}  // namespace moltrix::http
