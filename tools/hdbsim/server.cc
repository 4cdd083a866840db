/*
 * Accepts connections and runs each one in its own thread until told to stop. Run polls the
 * listening socket, the wake descriptor and the optional stop descriptor; for each client it adds
 * a Connection to the list and starts Serve, which does the optional TLS handshake and the
 * initialization exchange and then passes whole messages to a Session. mu_ guards the list and
 * stopping_. Shutdown has a fixed order: Stop sets the flag and shuts the sockets down, which
 * unblocks the threads, and Reap then joins them and closes the descriptors.
 */
#include "server.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "session.h"

namespace moltrix::hdbsim {
namespace {

// One connection's byte stream: the socket itself, or TLS over it.
struct Stream {
  // Neither member is owned: Reap closes the descriptor and Serve frees the SSL object.
  int fd = -1;
  SSL* ssl = nullptr;

  // Up to n bytes; 0 at end of stream, -1 on failure.
  ssize_t Some(std::uint8_t* buf, std::size_t n) {
    if (ssl != nullptr) {
      // SSL_read takes an int length, hence the cap; ReadFull loops for the rest.
      const int r = SSL_read(ssl, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      if (r > 0) return r;
      // Only a proper TLS close counts as end of stream; a connection dropped without one is a
      // failure.
      return SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      const ssize_t r = ::recv(fd, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

  // Reads exactly n bytes. Returns n, 0 on end of stream before the first byte, or -1
  // (error, or end of stream inside the data).
  ssize_t ReadFull(std::uint8_t* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = Some(buf + done, n - done);
      if (r == 0 && done == 0) return 0;
      if (r <= 0) return -1;
      done += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(n);
  }

  bool WriteFull(const std::uint8_t* buf, std::size_t n) {
    // SSL_write must not be called with 0 bytes. On a blocking socket without partial writes
    // enabled, success means that all n bytes were taken, so no loop is needed.
    if (ssl != nullptr) return n == 0 || SSL_write(ssl, buf, static_cast<int>(n)) > 0;
    std::size_t done = 0;
    while (done < n) {
      // A peer that has gone then yields an error instead of SIGPIPE, which could end the process.
      const ssize_t w = ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }
};

// Empties this thread's OpenSSL error queue, so a later message does not repeat old errors.
std::string TlsErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "unknown failure" : text;
}

}  // namespace

std::string ListenAddress::Text() const {
  // A colon can only come from an IPv6 host: "::1" with port 30015 gives "[::1]:30015".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<ListenAddress> ParseListenAddress(std::string_view text) {
  const auto bad = [&] {
    return Status::Error("invalid listen address \"" + std::string(text) +
                         "\" (expected HOST:PORT)");
  };
  // The last colon separates the port. "[::1]:30015" gives host "::1", while "::1:30015" is
  // refused below because the remaining host still has a colon outside brackets.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad();
  ListenAddress a;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad();
  }
  if (host.empty()) return bad();
  a.host = std::string(host);
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign or leading space and stops at the first non-digit, so "+80", "80x"
  // and "70000" are all refused; 0 is accepted.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return bad();
  }
  a.port = static_cast<std::uint16_t>(value);
  return a;
}

Server::Server(SimState& state) : state_(state) {
  // A failure here is reported by Listen, as a constructor cannot return a Status.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Server::~Server() {
  // Needed even if Run was never called or has returned; both steps may be repeated. The threads
  // use this object, so they must be joined before its members go.
  Stop();
  Reap(true);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Status Server::Listen(const ListenAddress& address) {
  if (wake_fd_ < 0) return Status::Error("cannot create an event descriptor");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Status::Error("listen " + address.Text() + ": " + ::gai_strerror(rc));
  }
  std::string last_error = "no address";
  // Takes the first resolved address that can be bound and listened on; if none can, the error of
  // the last attempt is reported.
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 512) != 0) {
      // Read before close, which may change errno.
      last_error = std::strerror(errno);
      ::close(fd);
      continue;
    }
    // With port 0 the system chooses, so the real port is asked for.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listen_fd_ = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (listen_fd_ < 0) return Status::Error("listen " + address.Text() + ": " + last_error);
  return Status::Ok();
}

Status Server::UseTls(const std::string& cert_file, const std::string& key_file) {
  // Pointer and deleter are set together, since the member starts with a null deleter. From here
  // on Serve sees tls_ as set and does a handshake, so the caller must give up on an error below,
  // as main does.
  tls_ = {SSL_CTX_new(TLS_server_method()), SSL_CTX_free};
  if (tls_ == nullptr) return Status::Error("TLS: " + TlsErrors());
  SSL_CTX* ctx = tls_.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  static const unsigned char kSessionContext[] = "hdbsim";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    return Status::Error("--tls-cert " + cert_file + ": " + TlsErrors());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Status::Error("--tls-key " + key_file + ": " + TlsErrors());
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return Status::Error("--tls-key " + key_file + ": does not match --tls-cert: " + TlsErrors());
  }
  return Status::Ok();
}

void Server::Run(int stop_fd) {
  while (true) {
    // The stop entry is last so that the count passed to poll can leave it out when stop_fd is
    // negative.
    pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int rc = ::poll(fds, stop_fd >= 0 ? 3 : 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // The wake descriptor is not read, so it stays readable: a Stop made before Run ends the loop
    // at the first poll.
    if (rc < 0 || (fds[1].revents != 0) || (stop_fd >= 0 && fds[2].revents != 0)) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: the connection stays queued; retry shortly rather
      // than spin. Any other failure concerned only that client.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::poll(nullptr, 0, 50);
      }
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Finished connections keep their thread and descriptor until the next accept or the end of
    // Run.
    Reap(false);
    std::lock_guard lock(mu_);
    // Checked under the lock that Stop takes: either Stop finds this connection in the list and
    // shuts it down, or it ran earlier and the connection is dropped here.
    if (stopping_) {
      ::close(fd);
      break;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection& ref = *c;
    connections_.push_back(std::move(c));
    // The reference stays good because the list holds a pointer to the heap object. Starting the
    // thread under the lock keeps Reap from seeing an entry whose thread is not yet assigned.
    ref.thread = std::thread([this, &ref] { Serve(ref); });
  }
  Stop();
  Reap(true);
}

void Server::Stop() {
  std::lock_guard lock(mu_);
  if (!stopping_) {
    stopping_ = true;
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }
  // Shutdown, not close: blocked reads return, but the descriptor number cannot be reused while a
  // thread still holds it. Reap takes an entry off the list before closing it, so every descriptor
  // here is still open.
  for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
  stopping_cv_.notify_all();
}

bool Server::Wait(std::chrono::milliseconds ms) {
  std::unique_lock lock(mu_);
  // The predicate also catches a Stop made before the wait began. If Stop comes 200 ms into a 500
  // ms wait, the result is false at about 200 ms.
  return !stopping_cv_.wait_for(lock, ms, [this] { return stopping_; });
}

// With all set, Stop must have run first, or the join lasts until the clients leave by themselves.
void Server::Reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined without the lock: a thread inside Wait needs mu_ to return, so holding it here would
  // deadlock. Closing follows the join, when nothing uses the descriptor any more.
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
}

void Server::Serve(Connection& c) {
  EventLog& log = state_.log();
  log.Connect();
  Stream stream{c.fd, nullptr};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
  bool ready = true;
  if (tls_ != nullptr) {
    ssl.reset(SSL_new(tls_.get()));
    // A failed step leaves ready false, which skips the protocol but still reaches the cleanup and
    // the Disconnect that pairs with Connect.
    ready = ssl != nullptr && SSL_set_fd(ssl.get(), c.fd) == 1 && SSL_accept(ssl.get()) == 1;
    stream.ssl = ssl.get();
  }
  std::uint8_t init[hdb::kInitRequestSize];
  if (ready && stream.ReadFull(init, sizeof init) == static_cast<ssize_t>(sizeof init) &&
      ValidInitRequest(init) && stream.WriteFull(kInitReply.data(), kInitReply.size())) {
    // The session's delays go through Wait, so Stop can cut them short.
    Session session(state_, [this](std::chrono::milliseconds ms) { return Wait(ms); });
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
    while (true) {
      request.resize(hdb::kMessageHeaderSize);
      if (stream.ReadFull(request.data(), hdb::kMessageHeaderSize) <= 0) break;
      Result<hdb::MessageHeader> header = hdb::ParseMessageHeader(request);
      // The announced length is checked before the buffer grows to it, which bounds the memory one
      // message can claim.
      if (!header.ok() || hdb::kMessageHeaderSize + header->varpart_length > kMaxRequestSize) {
        break;
      }
      // Growing keeps the header already read at the front, so Handle gets header and body in one
      // piece.
      request.resize(hdb::kMessageHeaderSize + header->varpart_length);
      if (header->varpart_length > 0 &&
          stream.ReadFull(request.data() + hdb::kMessageHeaderSize, header->varpart_length) <= 0) {
        break;
      }
      const Session::Next next = session.Handle(request, reply);
      // Written before next is looked at, so a request that closes the session still gets its
      // reply.
      if (!reply.empty() && !stream.WriteFull(reply.data(), reply.size())) break;
      if (next == Session::Next::kClose) break;
    }
    if (ready && ssl != nullptr) SSL_shutdown(ssl.get());
  }
  // The error queue is per thread, and this thread ends here.
  ERR_clear_error();
  log.Disconnect();
  ::shutdown(c.fd, SHUT_RDWR);
  // Set last, because Reap(false) takes it to mean that the join will not wait long.
  c.done.store(true);
}

}  // namespace moltrix::hdbsim
