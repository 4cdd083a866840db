/*
 * Relays a client's traffic to a database server and spoils chosen replies on the way back.
 * ParseRule turns written rules into Rule values; Start binds a loopback port and runs Accept,
 * which pairs a client with its own upstream connection and a thread in Serve. Serve works in
 * strict turns: one request goes up, its whole reply is read, then Match decides whether the reply
 * is passed on or spoiled. The mutex mu_ guards the session list, the stop flag and the rule
 * counters shared by the connections. Stop wakes blocked threads by shutting sockets down, then
 * joins them.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include "hdb/protocol.h"
#include "hdb/wire.h"

namespace moltrix::hdbfault {
namespace {

// A stream socket may deliver fewer bytes than asked for, so the loop goes on until n have come.
// On false the buffer may hold part of the data. With n at 0 it succeeds without touching the
// socket, which a message with an empty varpart relies on.
bool ReadExact(int fd, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::recv(fd, out + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // Without MSG_NOSIGNAL, sending to a peer that has hung up would raise SIGPIPE, which by
    // default ends the whole process.
    ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// One whole message (header and varpart) into `out`.
bool ReadMessage(int fd, std::vector<std::uint8_t>& out) {
  out.resize(hdb::kMessageHeaderSize);
  if (!ReadExact(fd, out.data(), out.size())) return false;
  std::uint32_t length = 0;
  // The length is little-endian in bytes 12 to 15, so the loop starts at the highest: bytes 16, 1,
  // 0, 0 give 1 * 256 + 16 = 272. It is checked before the resize, so a wild length cannot force a
  // huge allocation.
  for (int i = 3; i >= 0; --i) length = length << 8 | out[12 + i];
  if (length > hdb::kMaxMessageSize) return false;
  out.resize(hdb::kMessageHeaderSize + length);
  return ReadExact(fd, out.data() + hdb::kMessageHeaderSize, length);
}

// Waits `ms` milliseconds; false when the client hung up meanwhile.
bool Pause(int fd, std::uint64_t ms) {
  // Only a hang-up or an error is watched for, so further data from the client does not cut the
  // wait short. The cap keeps the time within poll's int, where a negative value would mean no
  // limit.
  pollfd p{fd, POLLRDHUP, 0};
  int r = ::poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(ms, 1 << 30)));
  return r == 0;
}

// Holds the connection until the client closes it (or the proxy stops).
void AwaitClientGone(int fd) {
  // Whatever the client still sends is read and dropped. Stop ends this wait too, by shutting the
  // socket down.
  std::uint8_t sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

// Names the request as rules write it, judging by its first segment. The statement is replaced
// only by an executedirect that carries a command; other requests leave it alone, so the text of a
// fetchnext rule is tested against the last such statement on that connection.
std::string RequestName(const std::vector<std::uint8_t>& message, std::string& statement) {
  Result<hdb::Message> m = hdb::ParseMessage(message);
  if (!m.ok() || m->segments.empty()) return "other";
  const hdb::Segment& seg = m->segments[0];
  switch (seg.message_type) {
    case hdb::MessageType::kAuthenticate:
      return "authenticate";
    case hdb::MessageType::kConnect:
      return "connect";
    case hdb::MessageType::kExecuteDirect:
      if (const hdb::Part* p = seg.Find(hdb::PartKind::kCommand)) {
        statement.assign(p->data.begin(), p->data.end());
      }
      return "executedirect";
    case hdb::MessageType::kFetchNext:
      return "fetchnext";
    case hdb::MessageType::kCloseResultSet:
      return "closeresultset";
    case hdb::MessageType::kDisconnect:
      return "disconnect";
    default:
      return "other";
  }
}

// The whole text has to be a number: "5x" stops before the end and fails, as do an empty text and
// a value beyond 64 bits.
bool ParseNumber(std::string_view s, std::uint64_t& out) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

// In "executedirect#2~FROM T:delay=50" the first colon parts request from action, '~' splits off
// the text "FROM T", '#' the number 2 and '=' the argument 50. The text therefore cannot hold a
// colon, and a '#' after the '~' belongs to the text.
Result<Rule> ParseRule(const std::string& written) {
  const std::size_t colon = written.find(':');
  if (colon == std::string::npos) return Status::Error("rule without ':ACTION': " + written);
  Rule rule;
  std::string_view what = std::string_view(written).substr(0, colon);
  std::string_view action = std::string_view(written).substr(colon + 1);
  if (std::size_t t = what.find('~'); t != std::string_view::npos) {
    rule.text = std::string(what.substr(t + 1));
    what = what.substr(0, t);
  }
  if (std::size_t h = what.find('#'); h != std::string_view::npos) {
    std::uint64_t n = 0;
    // Zero is refused because Match takes nth 0 to mean every fitting request; the upper bound
    // keeps the number within an int.
    if (!ParseNumber(what.substr(h + 1), n) || n == 0 || n > 1'000'000'000) {
      return Status::Error("bad request number in rule: " + written);
    }
    rule.nth = static_cast<int>(n);
    what = what.substr(0, h);
  }
  static const char* const kRequests[] = {"init",          "authenticate", "connect",
                                          "executedirect", "fetchnext",    "closeresultset",
                                          "disconnect",    "any"};
  for (const char* r : kRequests) {
    if (what == r) rule.request = r;
  }
  if (rule.request.empty()) return Status::Error("unknown request in rule: " + written);
  std::string_view name = action.substr(0, action.find('='));
  const bool has_arg = action.find('=') != std::string_view::npos;
  if (has_arg && !ParseNumber(action.substr(name.size() + 1), rule.arg)) {
    return Status::Error("bad number in rule: " + written);
  }
  struct Known {
    const char* name;
    Action action;
    bool needs_arg;
  };
  static const Known kActions[] = {
      {"stall", Action::kStall, false}, {"delay", Action::kDelay, true},
      {"drip", Action::kDrip, true},    {"garbage", Action::kGarbage, true},
      {"lie", Action::kLie, true},      {"cut", Action::kCut, false},
      {"close", Action::kClose, false},
  };
  for (const Known& k : kActions) {
    if (name == k.name) {
      // Wrong both ways: "delay" lacks its argument and "cut=3" has one too many.
      if (has_arg != k.needs_arg)
        return Status::Error("wrong argument for action in rule: " + written);
      // The noise is made in one piece: no more of it than the largest message.
      if (k.action == Action::kGarbage && rule.arg > hdb::kMaxMessageSize) {
        return Status::Error("too much garbage in rule: " + written);
      }
      rule.action = k.action;
      return rule;
    }
  }
  return Status::Error("unknown action in rule: " + written);
}

// One client with its upstream connection. A descriptor of -1 was not opened or is already closed,
// and Stop leaves it alone.
struct FaultProxy::Session {
  int client = -1;
  int upstream = -1;
  std::thread thread;
};

// seen_ holds one counter per rule at the same index. Its size comes from the member rules_, so
// rules_ has to be declared before it.
FaultProxy::FaultProxy(std::string upstream_host, int upstream_port, std::vector<Rule> rules)
    : upstream_host_(std::move(upstream_host)),
      upstream_port_(upstream_port),
      rules_(std::move(rules)),
      seen_(rules_.size(), 0) {}

FaultProxy::~FaultProxy() { Stop(); }

Status FaultProxy::Start(int port) {
  // Every client is passed on to this address: one that does not parse would send them
  // all to 0.0.0.0, and a port out of range to some other port.
  in_addr upstream{};
  if (::inet_pton(AF_INET, upstream_host_.c_str(), &upstream) != 1 || upstream_port_ < 0 ||
      upstream_port_ > 65535) {
    return Status::Error("bad upstream " + upstream_host_ + ":" + std::to_string(upstream_port_) +
                         " (an IPv4 address and a port)");
  }
  if (port < 0 || port > 65535) return Status::Error("bad port " + std::to_string(port));
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 1024) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // No acceptor runs: Stop (and so the destructor) must find nothing to stop.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return Status::Error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  // Read back from the socket, since with port 0 the kernel picks the number.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
  return Status::Ok();
}

// The order matters. Setting stopping_ and shutting the sockets down releases threads blocked in
// accept4, recv or poll. The acceptor is joined before the list is taken, so no session can be
// added afterwards. Both joins run without mu_, because the threads need it to finish. The
// listening socket is closed last, when no thread uses its number any more. A second call returns
// at once.
void FaultProxy::Stop() {
  std::vector<std::unique_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || listen_fd_ < 0) return;
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (auto& s : sessions_) {
      if (s->client >= 0) ::shutdown(s->client, SHUT_RDWR);
      if (s->upstream >= 0) ::shutdown(s->upstream, SHUT_RDWR);
    }
  }
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    sessions.swap(sessions_);
  }
  for (auto& s : sessions) s->thread.join();
  ::close(listen_fd_);
}

void FaultProxy::Accept() {
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      continue;
    }
    ++connections_;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(upstream_port_));
    ::inet_pton(AF_INET, upstream_host_.c_str(), &a.sin_addr);
    if (up >= 0 && ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(up);
      // The session is still made; Serve returns at once for it and the client is closed.
      up = -1;
    }
    if (up >= 0) ::setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held until the thread is stored in its session, so Stop finds either no session or a
    // complete one.
    std::lock_guard<std::mutex> lock(mu_);
    // Stop may have run during the connect, when these two sockets were not yet in the list for it
    // to shut down.
    if (stopping_) {
      ::close(c);
      if (up >= 0) ::close(up);
      return;
    }
    auto s = std::make_unique<Session>();
    s->client = c;
    s->upstream = up;
    // Stays valid when the vector grows, because only the owning pointers move.
    Session* raw = s.get();
    sessions_.push_back(std::move(s));
    raw->thread = std::thread([this, raw] {
      Serve(*raw);
      // Done: the client sees the connection close, and the descriptors go now.
      std::lock_guard<std::mutex> guard(mu_);
      ::close(raw->client);
      // Cleared under the same lock as the close, so Stop cannot shut down a number that has been
      // reused.
      raw->client = -1;
      if (raw->upstream >= 0) ::close(raw->upstream);
      raw->upstream = -1;
    });
  }
}

// The first fitting rule wins. A numbered rule counts only requests that pass its name and text,
// over all connections: with nth 2 its counter goes 1, 2, 3 and only the second request fits. A
// request taken by an earlier rule is not counted by later ones.
const Rule* FaultProxy::Match(const std::string& request, const std::string& statement) {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    if (r.request != "any" && r.request != request) continue;
    if (!r.text.empty() && statement.find(r.text) == std::string::npos) continue;
    if (r.nth == 0 || ++seen_[i] == r.nth) return &r;
  }
  return nullptr;
}

void FaultProxy::Serve(Session& s) {
  if (s.upstream < 0) return;  // the client sees the connection close
  std::vector<std::uint8_t> request(hdb::kInitRequestSize), reply(hdb::kInitReplySize);
  std::string statement;
  bool first = true;
  for (;;) {
    std::string name = "init";
    // The opening exchange is read by fixed sizes, not by a length in a header.
    if (first) {
      if (!ReadExact(s.client, request.data(), request.size())) return;
      if (!SendAll(s.upstream, request.data(), request.size())) return;
      reply.resize(hdb::kInitReplySize);
      if (!ReadExact(s.upstream, reply.data(), reply.size())) return;
      first = false;
    } else {
      if (!ReadMessage(s.client, request)) return;
      name = RequestName(request, statement);
      if (!SendAll(s.upstream, request.data(), request.size())) return;
      if (!ReadMessage(s.upstream, reply)) return;
    }
    // The server has already answered in full, so a fault changes only what the client sees.
    const Rule* rule = Match(name, statement);
    if (rule == nullptr) {
      if (!SendAll(s.client, reply.data(), reply.size())) return;
      continue;
    }
    ++spoiled_;
    switch (rule->action) {
      case Action::kStall:
        AwaitClientGone(s.client);
        return;
      case Action::kDelay:
        if (!Pause(s.client, rule->arg) || !SendAll(s.client, reply.data(), reply.size())) return;
        break;
      case Action::kDrip:
        for (std::uint8_t b : reply) {
          // The pause follows each byte, the last included: 100 bytes at 10 ms take about a
          // second.
          if (!SendAll(s.client, &b, 1) || !Pause(s.client, rule->arg)) return;
        }
        break;
      case Action::kGarbage: {
        std::vector<std::uint8_t> noise(rule->arg);
        // A fixed start value makes the noise the same in every run. It replaces the reply, and
        // the connection stays in use.
        std::uint32_t x = 2463534242u;
        for (auto& b : noise) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          b = static_cast<std::uint8_t>(x);
        }
        if (!SendAll(s.client, noise.data(), noise.size())) return;
        break;
      }
      case Action::kLie: {
        if (reply.size() >= hdb::kMessageHeaderSize) {
          // Larger arguments are capped at 32 bits. The length is written lowest byte first, so
          // 258 gives 2, 1, 0, 0; only the header is sent, and the client waits for a body that
          // does not come.
          const auto claimed = static_cast<std::uint32_t>(std::min<std::uint64_t>(rule->arg, ~0u));
          for (int i = 0; i < 4; ++i) reply[12 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
          if (!SendAll(s.client, reply.data(), hdb::kMessageHeaderSize)) return;
        }
        AwaitClientGone(s.client);
        return;
      }
      case Action::kCut:
        // Half is rounded down, so 101 bytes give 50; returning then closes the connection.
        SendAll(s.client, reply.data(), reply.size() / 2);
        return;
      case Action::kClose:
        return;
    }
  }
}

}  // namespace moltrix::hdbfault
