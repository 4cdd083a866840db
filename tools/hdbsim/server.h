// The simulator's TCP server: a listening socket and one thread per connection.
//
// Listen() binds and listens (port 0 picks a free port; port() then tells which).
// Run() accepts connections until Stop() is called or `stop_fd` (for instance a
// signalfd) becomes readable; each connection runs the initialization handshake and then
// a Session in its own thread, any number at once. A connection ends on DISCONNECT, on
// end of stream, on a read or write error or on a malformed message; none of these
// affects other connections. When Run() returns, every connection has been shut down
// and its thread joined (delays in progress are cut short).
//
// With UseTls() called before Run(), every connection begins with a TLS handshake (TLS
// 1.2 or newer) right after the accept; a client that does not start TLS is disconnected.
//
// Stop() is thread-safe; the other members belong to the thread that owns the server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/status.h"
#include "sim_state.h"

struct ssl_ctx_st;

namespace moltrix::hdbsim {

struct ListenAddress {
  std::string host;  // as given, without brackets
  std::uint16_t port = 0;
  std::string Text() const;  // "HOST:PORT", IPv6 hosts in brackets
};

// "HOST:PORT" or "[IPV6]:PORT"; the port 0 … 65535.
Result<ListenAddress> ParseListenAddress(std::string_view text);

class Server {
 public:
  explicit Server(SimState& state);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Status Listen(const ListenAddress& address);
  // Loads the certificate chain and the private key (PEM files).
  Status UseTls(const std::string& cert_file, const std::string& key_file);
  // The port actually bound, after Listen.
  std::uint16_t port() const { return port_; }

  void Run(int stop_fd = -1);
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve(Connection& c);
  // Waits `ms` unless stopping; false when stopping.
  bool Wait(std::chrono::milliseconds ms);
  void Reap(bool all);

  SimState& state_;
  std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> tls_{nullptr, nullptr};
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that Stop() signals
  std::uint16_t port_ = 0;

  std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace moltrix::hdbsim
