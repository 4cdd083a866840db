// The byte stream under a connection: the seam between the protocol and the socket, where
// another stream (a TLS layer) can stand in for the plain socket.
//
// TcpTransport: a plain TCP socket (no TLS). The time-out bounds the connect and every
// single Write/ReadFull: each must finish within that long of its start; zero = no limit.
// Failures read like "dial tcp 127.0.0.1:30015: connect: connection refused",
// "read tcp 127.0.0.1:30015: i/o timeout", "read tcp 127.0.0.1:30015: connection closed
// by the server". Owns its socket (closed on destruction). One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/status.h"

namespace moltrix::hdb {

class Resolver;

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes all of `data`, or fails.
  virtual Status Write(std::span<const std::uint8_t> data) = 0;
  // Reads exactly out.size() bytes, or fails (end of stream included).
  virtual Status ReadFull(std::span<std::uint8_t> out) = 0;
  // The remote address as "HOST:PORT" (numeric), for error texts.
  virtual const std::string& address() const = 0;
};

class TcpTransport final : public Transport {
 public:
  // Resolves `host` (empty = the local machine) and connects to the first address that
  // accepts; the time-out bounds the lookup and the connect together. `port` is decimal
  // digits, empty meaning 0; above 65535 it fails before any lookup with
  // "dial tcp: address PORT: invalid port". A lookup that outlasts the time-out fails
  // with "dial tcp: lookup HOST: i/o timeout" (see hdb/resolve.h).
  static Result<std::unique_ptr<TcpTransport>> Dial(const std::string& host,
                                                    const std::string& port,
                                                    std::chrono::nanoseconds timeout);
  // The same through a given resolver (the process's own by default).
  static Result<std::unique_ptr<TcpTransport>> Dial(const std::string& host,
                                                    const std::string& port,
                                                    std::chrono::nanoseconds timeout,
                                                    Resolver& resolver);
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  Status Write(std::span<const std::uint8_t> data) override;
  Status ReadFull(std::span<std::uint8_t> out) override;
  const std::string& address() const override { return address_; }

  // For a layer that drives the socket itself (TLS): the descriptor (non-blocking, owned
  // here), the deadline of an operation that starts now, and waiting until the socket is
  // ready for `events` (1), the deadline passes (0) or poll fails (-1, errno set).
  int fd() const { return fd_; }
  std::chrono::steady_clock::time_point Deadline() const;
  int WaitReady(short events, std::chrono::steady_clock::time_point deadline) const;

 private:
  TcpTransport(int fd, std::string address, std::chrono::nanoseconds timeout)
      : fd_(fd), address_(std::move(address)), timeout_(timeout) {}
  // Waits until the socket is ready for `events` or the deadline passes.
  Status Wait(short events, std::chrono::steady_clock::time_point deadline, const char* op);

  const int fd_;
  const std::string address_;
  const std::chrono::nanoseconds timeout_;
};

}  // namespace moltrix::hdb
