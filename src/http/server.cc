#include "http/server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "http/clean_path.h"
#include "http/listen_address.h"
#include "http/sniff.h"

namespace moltrix::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Header bytes a request may carry, as much as common servers allow by default.
constexpr uint64_t kMaxHeaderBytes = (1u << 20) + 4096;
// A request body is read (and dropped) up to this size so that the connection can
// serve the next request; a longer body closes the connection after the answer.
constexpr uint64_t kMaxDiscardedBody = 256 * 1024;

// A request body that is counted and dropped: no handler of this server reads one.
struct DiscardBody {
  struct value_type {};

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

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

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, n);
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

bool IsHttpSyntaxError(const beast::error_code& ec) {
  static const beast::error_category& http_category =
      bhttp::make_error_code(bhttp::error::end_of_stream).category();
  if (ec.category() != http_category) return false;
  switch (static_cast<bhttp::error>(ec.value())) {
    case bhttp::error::end_of_stream:
    case bhttp::error::partial_message:
    case bhttp::error::need_more:
    case bhttp::error::header_limit:
    case bhttp::error::body_limit:
    case bhttp::error::buffer_overflow:
      return false;
    default:
      return true;
  }
}

bool HasBodyForStatus(int status) { return !(status < 200 || status == 204 || status == 304); }

// Writes a response; a write failure (client gone) is reported as false and nothing
// else happens.
bool WriteResponse(tcp::socket& socket, const Response& response, bool head, bool keep_alive) {
  bhttp::response<bhttp::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(response.status));
  bool has_type = false;
  bool has_encoding = false;
  for (const Header& h : response.headers) {
    out.insert(h.first, h.second);
    if (beast::iequals(h.first, "Content-Type")) has_type = true;
    if (beast::iequals(h.first, "Content-Encoding")) has_encoding = true;
  }
  const bool body_allowed = HasBodyForStatus(response.status);
  if (body_allowed && !has_type && !has_encoding && !response.body.empty()) {
    out.set(bhttp::field::content_type, DetectContentType(response.body));
  }
  out.set(bhttp::field::date, HttpDate());
  if (body_allowed) {
    out.content_length(response.body.size());
    if (!head) out.body() = response.body;
  }
  out.keep_alive(keep_alive);
  beast::error_code ec;
  bhttp::write(socket, out, ec);
  return !ec;
}

void WriteError(tcp::socket& socket, int status, const std::string& text) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = text;
  WriteResponse(socket, response, false, false);
}

// Fills path and query from the request target; false when the target is unusable.
bool SplitTarget(std::string_view target, Request& request) {
  std::string_view rest;
  if (!target.empty() && target[0] == '/') {
    rest = target;
  } else {
    size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
    size_t path_start = target.find_first_of("/?", scheme_end + 3);
    rest = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  }
  size_t question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  if (question != std::string_view::npos) {
    request.has_query = true;
    request.raw_query = std::string(rest.substr(question + 1));
  }
  return UnescapePath(path, request.path);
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

// Serves the requests of one connection until it closes or fails.
void ServeRequests(Server::State& state, tcp::socket& socket) {
  beast::error_code ec;
  std::string remote = "unknown";
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (!ec) remote = EndpointText(peer);

  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<DiscardBody> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    // No limit yet (boost::none is mishandled by some Beast versions); the body is
    // judged once the header is known.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::read_header(socket, buffer, parser, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        WriteError(socket, 431, "431 Request Header Fields Too Large");
      } else if (IsHttpSyntaxError(ec)) {
        WriteError(socket, 400, "400 Bad Request");
      }
      return;  // otherwise: closed by the client, or the network failed
    }
    const auto& header = parser.get();
    size_t hosts = header.count(bhttp::field::host);
    if (header.version() >= 11 && hosts == 0) {
      WriteError(socket, 400, "400 Bad Request: missing required Host header");
      return;
    }
    if (hosts > 1) {
      WriteError(socket, 400, "400 Bad Request: too many Host headers");
      return;
    }

    bool keep_alive = header.keep_alive();
    if (!parser.is_done()) {
      auto expect = header[bhttp::field::expect];
      boost::optional<std::uint64_t> length = parser.content_length();
      if (beast::iequals(expect, "100-continue") || (length && *length > kMaxDiscardedBody)) {
        keep_alive = false;  // the body stays unread; this connection ends with the answer
      } else {
        parser.body_limit(kMaxDiscardedBody);
        bhttp::read(socket, buffer, parser, ec);
        if (ec == bhttp::error::body_limit) {
          keep_alive = false;
        } else if (IsHttpSyntaxError(ec)) {
          WriteError(socket, 400, "400 Bad Request");
          return;
        } else if (ec) {
          return;
        }
      }
    }

    Request request;
    request.method = std::string(header.method_string());
    request.target = std::string(header.target());
    request.remote_address = remote;
    for (const auto& field : header) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    const bool head = request.method == "HEAD";
    Response response;
    if (request.target == "*") {
      if (request.method != "OPTIONS") {
        WriteError(socket, 400, "400 Bad Request");
        return;
      }
    } else if (!SplitTarget(request.target, request)) {
      WriteError(socket, 400, "400 Bad Request");
      return;
    } else {
      response = state.handler(request);
    }
    if (response.abandon) return;
    if (!WriteResponse(socket, response, head, keep_alive)) return;
    if (!keep_alive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

void ConnectionMain(std::shared_ptr<Server::State> state, tcp::socket socket) {
  const int fd = socket.native_handle();
  try {
    ServeRequests(*state, socket);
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
