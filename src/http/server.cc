#include "http/server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "http/connection.h"
#include "http/listen_address.h"

namespace moltrix::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The system's reason as a lower-case phrase: "address already in use".
std::string Reason(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address address = ep.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

bool IsTemporaryAcceptError(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct Server::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string display;  // the listen address in error texts
  Handler handler;

  std::mutex mu;
  std::condition_variable idle;
  std::set<int> open_sockets;  // native handles of live connections, guarded by mu
  size_t threads = 0;          // live connection threads, guarded by mu
  bool stopping = false;       // guarded by mu
};

namespace {

void ConnectionMain(std::shared_ptr<Server::State> state, tcp::socket socket) {
  const int fd = socket.native_handle();
  try {
    beast::error_code ec;
    std::string remote = "unknown";
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (!ec) remote = EndpointText(peer);
    if (internal::ServeConnection(socket, state->handler, remote) == internal::Ending::kHalfClose) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http: connection failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "http: connection failed\n");
  }
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->open_sockets.erase(fd);
  }
  beast::error_code ignored;
  socket.close(ignored);
  std::lock_guard<std::mutex> lock(state->mu);
  --state->threads;
  state->idle.notify_all();
}

}  // namespace

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Listen(std::string_view address, Handler handler) {
  Result<ListenEndpoint> where = ResolveListenAddress(address);
  if (!where.ok()) return where.status();

  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->display = where->String();
  auto fail = [&](const char* step, const beast::error_code& ec) {
    return Status::Error("listen tcp " + state->display + ": " + step + ": " + Reason(ec));
  };

  beast::error_code ec;
  tcp::endpoint endpoint;
  if (where->ip.empty()) {
    // All interfaces: one IPv6 socket that also takes IPv4, else plain IPv4.
    state->acceptor.open(tcp::v6(), ec);
    if (!ec) state->acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) {
      endpoint = tcp::endpoint(tcp::v6(), where->port);
    } else {
      beast::error_code ignored;
      state->acceptor.close(ignored);
      ec = {};
      endpoint = tcp::endpoint(tcp::v4(), where->port);
      state->acceptor.open(tcp::v4(), ec);
    }
  } else {
    asio::ip::address ip = asio::ip::make_address(where->ip, ec);
    if (ec) return Status::Error("listen tcp: address " + where->ip + ": " + Reason(ec));
    endpoint = tcp::endpoint(ip, where->port);
    state->acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  state->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail("setsockopt", ec);
  state->acceptor.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  if (where->ip.empty()) {
    // Error texts of a later accept failure name the socket as the system sees it.
    state->display = endpoint.protocol() == tcp::v6() ? "[::]:" : "0.0.0.0:";
    state->display += std::to_string(state->acceptor.local_endpoint(ec).port());
  }
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Status Server::Serve() {
  std::shared_ptr<State> state = state_;
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    tcp::socket socket(state->io);
    beast::error_code ec;
    state->acceptor.accept(socket, ec);
    if (ec) {
      {
        std::lock_guard<std::mutex> lock(state->mu);
        if (state->stopping) return Status::Error("http: Server closed");
      }
      if (!IsTemporaryAcceptError(ec)) {
        return Status::Error("accept tcp " + state->display + ": " + Reason(ec));
      }
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      std::fprintf(stderr, "http: accept error: %s; retrying in %lldms\n", Reason(ec).c_str(),
                   static_cast<long long>(backoff.count()));
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    socket.set_option(tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);

    const int fd = socket.native_handle();
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->stopping) return Status::Error("http: Server closed");
      state->open_sockets.insert(fd);
      ++state->threads;
    }
    try {
      std::thread(ConnectionMain, state, std::move(socket)).detach();
    } catch (const std::exception& e) {
      // No thread to serve it: drop this connection, keep accepting.
      std::lock_guard<std::mutex> lock(state->mu);
      state->open_sockets.erase(fd);
      --state->threads;
      std::fprintf(stderr, "http: cannot serve a connection: %s\n", e.what());
    }
  }
}

void Server::Stop() {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (!state_->stopping) {
    state_->stopping = true;
    ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : state_->open_sockets) ::shutdown(fd, SHUT_RDWR);
  }
  state_->idle.wait(lock, [&] { return state_->threads == 0; });
}

uint16_t Server::port() const {
  beast::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

}  // namespace moltrix::http
