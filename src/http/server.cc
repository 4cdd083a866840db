#include "http/server.h"

#include <sys/socket.h>

#include <utility>  // before Asio's coroutine support, which uses std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/diagnostic_log.h"
#include "http/handler_threads.h"
#include "http/listen_address.h"
#include "http/tls_stream.h"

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

// Threads that run the connections' coroutines. Their work is parsing and writing;
// everything that blocks runs on handler threads.
constexpr int kIoThreads = 2;

}  // namespace

struct Server::State {
  explicit State(ServerOptions options)
      : log(std::move(options.diagnostic)), tls(std::move(options.tls)) {}

  DiagnosticLog log;
  asio::io_context io;
  // The acceptor and the diagnostics' flush timer are only touched on this strand.
  asio::strand<asio::io_context::executor_type> strand{io.get_executor()};
  tcp::acceptor acceptor{strand};
  asio::steady_timer flush_timer{strand};
  // After io: destroyed (and joined) first, as a finishing job still refers to io.
  internal::HandlerThreads handler_threads;
  std::string display;  // the listen address in error texts
  Handler handler;
  std::function<std::shared_ptr<ServerTls>()> tls;  // empty: plain HTTP

  std::mutex mu;
  std::condition_variable changed;
  std::set<int> open_sockets;           // native handles of live connections, guarded by mu
  size_t connections = 0;               // live connection tasks, guarded by mu
  bool stopping = false;                // guarded by mu
  bool accepting = false;               // the accept loop runs; guarded by mu
  std::vector<std::thread> io_threads;  // started by Serve, joined by Stop; guarded by mu
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  // One line of the server's diagnostics; a count of lines left out follows in time.
  void Diagnose(std::string_view line) {
    std::optional<DiagnosticLog::Clock::time_point> due = log.Write(line);
    if (!due) return;
    asio::post(strand, [this, at = *due] {
      flush_timer.expires_at(at);
      flush_timer.async_wait([this](const beast::error_code& ec) {
        if (!ec) log.Flush();
      });
    });
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mu);
    return stopping;
  }
};

namespace {

// Runs a request's handler on a handler thread and resumes the connection's task with
// its Response on the connection's executor.
struct OffPoolInvoke {
  Server::State* state;

  asio::awaitable<Response> operator()(const Request& request) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Response)>(
        [state = state](auto completion, const Request* request) {
          auto ex = asio::get_associated_executor(completion, state->io.get_executor());
          auto resume = std::make_shared<decltype(completion)>(std::move(completion));
          auto deliver = [ex, resume](Response response) {
            asio::post(ex, [resume, response = std::move(response)]() mutable {
              (*resume)(std::move(response));
            });
          };
          Status started = state->handler_threads.Run([state, request, deliver] {
            Response response;
            try {
              response = state->handler(*request);
            } catch (const std::exception& e) {
              response = Response();
              response.abandon = true;
              response.diagnostic = std::string("http: connection failed: ") + e.what();
            } catch (...) {
              response = Response();
              response.abandon = true;
              response.diagnostic = "http: connection failed: unknown exception";
            }
            deliver(std::move(response));
          });
          if (!started.ok()) {
            Response refused;
            refused.abandon = true;
            refused.diagnostic = "http: cannot serve the request of " + request->remote_address +
                                 ": " + started.message();
            deliver(std::move(refused));
          }
        },
        asio::use_awaitable, &request);
  }
};

// A TLS record starts with its content type; a client's first record is a handshake.
constexpr unsigned char kTlsHandshakeRecord = 0x16;

// Serves a connection of a TLS listener. A first byte that cannot start a TLS
// handshake is taken for plain HTTP and answered in plain text, so that a client with
// the wrong scheme learns why.
asio::awaitable<internal::Outcome> ServeTlsSocket(Server::State* state, tcp::socket& socket,
                                                  OffPoolInvoke& invoke,
                                                  const std::string& remote) {
  internal::Outcome dropped;
  std::shared_ptr<ServerTls> tls = state->tls();
  if (!tls) co_return dropped;
  beast::error_code ec;
  co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return dropped;
  unsigned char first = 0;
  ssize_t n;
  do {
    n = ::recv(socket.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) co_return dropped;
  if (first != kTlsHandshakeRecord) {
    co_await internal::WriteError(socket, 400,
                                  "400 Bad Request: this server speaks HTTPS, not plain HTTP");
    co_await internal::Linger(socket);
    co_return dropped;
  }
  internal::TlsStream stream(socket, std::move(tls));
  if (!stream.ok()) co_return dropped;
  if (std::string failed = co_await stream.Handshake(); !failed.empty()) {
    // Rate-limited like every line of the server's: a scanner cannot flood the log.
    dropped.diagnostic = "http: TLS handshake error from " + remote + ": " + failed;
    co_return dropped;
  }
  internal::Outcome outcome = co_await internal::ServeConnection(stream, invoke, remote);
  if (outcome.ending == internal::Ending::kEndSending) {
    co_await internal::Linger(stream);
    outcome.ending = internal::Ending::kDrop;  // the sending side has ended already
  }
  co_return outcome;
}

asio::awaitable<void> ServeSocket(Server::State* state, tcp::socket socket) {
  const int fd = socket.native_handle();
  try {
    beast::error_code ec;
    std::string remote = "unknown";
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (!ec) remote = EndpointText(peer);
    OffPoolInvoke invoke{state};
    // (Not one conditional expression: GCC 12 mishandles co_await in its branches.)
    internal::Outcome outcome;
    if (state->tls) {
      outcome = co_await ServeTlsSocket(state, socket, invoke, remote);
    } else {
      outcome = co_await internal::ServeConnection(socket, invoke, remote);
    }
    if (!outcome.diagnostic.empty()) state->Diagnose(outcome.diagnostic);
    if (outcome.ending == internal::Ending::kEndSending) co_await internal::Linger(socket);
  } catch (const std::exception& e) {
    state->Diagnose(std::string("http: connection failed: ") + e.what());
  } catch (...) {
    // Whatever ends the task, the connection is closed and counted off below, so Stop
    // never waits for it.
    state->Diagnose("http: connection failed: unknown exception");
  }
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->open_sockets.erase(fd);
  }
  beast::error_code ignored;
  socket.close(ignored);
  std::lock_guard<std::mutex> lock(state->mu);
  --state->connections;
  state->changed.notify_all();
}

asio::awaitable<Status> AcceptLoop(Server::State* state) {
  auto backoff = std::chrono::milliseconds(0);
  asio::steady_timer pause(state->strand);
  for (;;) {
    tcp::socket socket(state->io);
    beast::error_code ec;
    co_await state->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (state->Stopping()) co_return Status::Error("http: Server closed");
      if (!IsTemporaryAcceptError(ec)) {
        co_return Status::Error("accept tcp " + state->display + ": " + Reason(ec));
      }
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      state->Diagnose("http: accept error: " + Reason(ec) + "; retrying in " +
                      std::to_string(backoff.count()) + "ms");
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    socket.set_option(tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->stopping) co_return Status::Error("http: Server closed");
      state->open_sockets.insert(socket.native_handle());
      ++state->connections;
    }
    asio::co_spawn(state->io, ServeSocket(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Listen(std::string_view address, Handler handler,
                                               ServerOptions options) {
  Result<ListenEndpoint> where = ResolveListenAddress(address);
  if (!where.ok()) return where.status();

  auto state = std::make_shared<State>(std::move(options));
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
  State* state = state_.get();
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->stopping || state->accepting) return Status::Error("http: Server closed");
    state->accepting = true;
    if (state->io_threads.empty()) {
      state->work.emplace(state->io.get_executor());
      for (int i = 0; i < kIoThreads; ++i) {
        state->io_threads.emplace_back([state] { state->io.run(); });
      }
    }
  }
  std::promise<Status> ended;
  std::future<Status> result = ended.get_future();
  asio::co_spawn(state->strand, AcceptLoop(state),
                 [state, &ended](std::exception_ptr failure, Status status) {
                   if (failure) status = Status::Error("http: the listener failed");
                   std::lock_guard<std::mutex> lock(state->mu);
                   state->accepting = false;
                   state->changed.notify_all();
                   ended.set_value(std::move(status));
                 });
  return result.get();
}

void Server::Stop() {
  State* state = state_.get();
  std::unique_lock<std::mutex> lock(state->mu);
  if (!state->stopping) {
    state->stopping = true;
    asio::post(state->strand, [state] {
      beast::error_code ignored;
      state->acceptor.close(ignored);
      state->flush_timer.cancel();
    });
    for (int fd : state->open_sockets) ::shutdown(fd, SHUT_RDWR);
  }
  state->changed.wait(lock, [&] { return state->connections == 0 && !state->accepting; });
  std::vector<std::thread> threads = std::move(state->io_threads);
  state->io_threads.clear();
  state->work.reset();
  lock.unlock();
  state->io.stop();
  for (std::thread& t : threads) t.join();
}

uint16_t Server::port() const {
  beast::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

}  // namespace moltrix::http
