/*
 * Opens a TCP connection within one time limit and then moves whole buffers over it. Dial checks
 * the port, looks up the host and tries its addresses in turn until one connects. The socket is
 * non-blocking: Write and ReadFull try the system call first and wait in PollUntil when it would
 * block. Time limits are absolute deadlines fixed when an operation starts, so repeated waits
 * don't extend them. Failures come back as a Status whose text names the operation and the
 * address.
 */
#include "hdb/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "hdb/resolve.h"

namespace moltrix::hdb {
namespace {

using Clock = std::chrono::steady_clock;

// Any family other than AF_INET is read as IPv6, so `sa` must be one of those two. IPv6 gets
// brackets to set its colons apart from the port's: "[::1]:30015".
std::string Numeric(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// time_point::max() stands for "no limit"; PollUntil compares against it before doing arithmetic.
Clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout) {
  return timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
}

// poll() with the time left until `deadline`; 0 = timed out, <0 = error.
int PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int ms = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return 0;
      // Round up so a sub-millisecond remainder still waits.
      ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    // A signal restarts the wait with the time left worked out afresh, so signals can't stretch
    // it.
    if (r < 0 && errno == EINTR) continue;
    // Zero from poll counts as a time-out only once the deadline has passed: the wait may have
    // been cut to 1 << 30 ms, about 12 days.
    if (r == 0 && Clock::now() < deadline) continue;
    return r;
  }
}

// Decimal digits (or nothing, for port 0) naming a TCP port: at most 65535. Leading zeros
// are allowed; a longer text of digits is refused, not wrapped round.
bool ValidPort(const std::string& port) {
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit means the next multiplication starts from at most 65535 and peaks
    // at 655359, so `value` can't overflow.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<TcpTransport>> TcpTransport::Dial(const std::string& host,
                                                         const std::string& port,
                                                         std::chrono::nanoseconds timeout) {
  return Dial(host, port, timeout, Resolver::System());
}

Result<std::unique_ptr<TcpTransport>> TcpTransport::Dial(const std::string& host,
                                                         const std::string& port,
                                                         std::chrono::nanoseconds timeout,
                                                         Resolver& resolver) {
  // One deadline covers the lookup and all addresses together: with 5 s allowed and 2 s spent on
  // the lookup, 3 s remain for every connect attempt combined.
  const Clock::time_point deadline = DeadlineAfter(timeout);
  if (!ValidPort(port)) return Status::Error("dial tcp: address " + port + ": invalid port");
  const std::string service = port.empty() ? "0" : port;
  Result<std::shared_ptr<const AddressList>> addresses = resolver.Lookup(host, service, deadline);
  if (!addresses.ok()) return addresses.status();
  std::string last_error = "dial tcp " + host + ":" + service + ": no address";
  for (const addrinfo* ai = (*addresses)->first(); ai != nullptr; ai = ai->ai_next) {
    const std::string address = Numeric(ai->ai_addr);
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = "dial tcp " + address + ": socket: " + ErrnoText(errno);
      continue;
    }
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = r == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      int p = PollUntil(fd, POLLOUT, deadline);
      // A time-out ends the whole dial instead of moving to the next address, since the shared
      // deadline has no time left.
      if (p == 0) {
        ::close(fd);
        return Status::Error("dial tcp " + address + ": i/o timeout");
      }
      // Writable means the connect has finished, not that it succeeded. SO_ERROR holds the outcome
      // and replaces EINPROGRESS in `err`, with 0 for success.
      socklen_t len = sizeof err;
      if (p < 0) {
        err = errno;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
    }
    if (err != 0) {
      ::close(fd);
      // Uses the saved `err`, as close() may have changed errno. If no later address connects,
      // this text is what the caller sees.
      last_error = "dial tcp " + address + ": connect: " + ErrnoText(err);
      continue;
    }
    // TCP_NODELAY sends small requests without waiting to fill a packet; keep-alive probes notice
    // a dead peer on an idle connection. Both results are ignored, because the connection works
    // without them.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return std::unique_ptr<TcpTransport>(new TcpTransport(fd, address, timeout));
  }
  return Status::Error(last_error);
}

TcpTransport::~TcpTransport() { ::close(fd_); }

Clock::time_point TcpTransport::Deadline() const { return DeadlineAfter(timeout_); }

int TcpTransport::WaitReady(short events, Clock::time_point deadline) const {
  return PollUntil(fd_, events, deadline);
}

Status TcpTransport::Wait(short events, Clock::time_point deadline, const char* op) {
  int p = PollUntil(fd_, events, deadline);
  if (p == 0) return Status::Error(std::string(op) + " tcp " + address_ + ": i/o timeout");
  if (p < 0) return Status::Error(std::string(op) + " tcp " + address_ + ": " + ErrnoText(errno));
  return Status::Ok();
}

// After a failure part of `data` may already be sent, so the stream can't be picked up again at a
// message boundary.
Status TcpTransport::Write(std::span<const std::uint8_t> data) {
  const Clock::time_point deadline = DeadlineAfter(timeout_);
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Status s = Wait(POLLOUT, deadline, "write"); !s.ok()) return s;
      continue;
    }
    return Status::Error("write tcp " + address_ + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

Status TcpTransport::ReadFull(std::span<std::uint8_t> out) {
  const Clock::time_point deadline = DeadlineAfter(timeout_);
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::recv(fd_, out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // The loop runs only while bytes are still wanted, so 0 means the peer closed its side, not
    // that the buffer was empty.
    if (n == 0) {
      return Status::Error("read tcp " + address_ + ": connection closed by the server");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status s = Wait(POLLIN, deadline, "read"); !s.ok()) return s;
      continue;
    }
    return Status::Error("read tcp " + address_ + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

}  // namespace moltrix::hdb
