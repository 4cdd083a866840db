// The HTTP/1.1 server: one TCP listener, one thread per accepted connection.
//
// Listen() opens the listener; Serve() accepts connections until the listener fails
// (or Stop() is called) and starts a thread for each. A connection thread reads
// requests one after another (persistent connections), hands each to the Handler and
// writes its Response; HEAD requests get the headers of the answer without its body.
// Malformed requests get 400 (431 for oversized headers) and the connection is closed.
// No time-outs and no limit on the number of connections.
//
// Thread-safety: Serve() runs on one thread; Stop() and port() may be called from any
// thread. The Handler is called from many connection threads at once. Destroying the
// Server stops it and waits until every connection thread has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "http/request.h"

namespace moltrix::http {

class Server {
 public:
  // Opens a listener on `address` ("host:port", see ResolveListenAddress). An empty
  // host listens on all interfaces, IPv6 and IPv4 alike where the system allows it.
  // Failures read like "listen tcp :9460: bind: address already in use".
  static Result<std::unique_ptr<Server>> Listen(std::string_view address, Handler handler);

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves connections. Returns only when accepting fails for good (the
  // error reads like "accept tcp [::]:9460: ...") or after Stop().
  Status Serve();

  // Closes the listener and every open connection, then waits until all connection
  // threads have ended (a handler that is running is let finish). Idempotent.
  void Stop();

  // The port the listener is bound to (useful with port 0).
  uint16_t port() const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state);
  const std::shared_ptr<State> state_;
};

}  // namespace moltrix::http
