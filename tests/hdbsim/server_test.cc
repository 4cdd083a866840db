// The TCP server over loopback: handshake, many connections at once, bad peers, and a
// stop that does not wait for slow statements.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server.h"
#include "session.h"
#include "sim_client.h"

namespace moltrix::hdbsim {
namespace {

using testing::Bytes;
using testing::SimClient;

// A blocking loopback socket with a 10 s receive timeout.
class Socket {
 public:
  // A failed connect is kept in `connected_` for the test to assert on. The timeout is set before
  // connecting and applies to each receive, so a server that stays silent fails the test after ten
  // seconds instead of hanging it.
  explicit Socket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() { ::close(fd_); }
  // Copying is disabled because the destructor closes the descriptor, and two owners would close
  // it twice.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  // A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed connection into a
  // false result; without it SIGPIPE could end the whole test program.
  bool Write(const Bytes& b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // Reads exactly n bytes; empty on end of stream, error or timeout.
  Bytes Read(std::size_t n) {
    Bytes out(n);
    std::size_t done = 0;
    // TCP keeps no message boundaries, so one receive may return fewer bytes than asked for and
    // the rest has to be collected.
    while (done < n) {
      const ssize_t r = ::recv(fd_, out.data() + done, n - done, 0);
      if (r <= 0) return {};
      done += static_cast<std::size_t>(r);
    }
    return out;
  }
  // True when the peer closed the connection (read returns 0).
  bool ClosedByPeer() {
    // Data, a timeout or a reset gives false. A byte that was waiting is consumed, so this suits
    // the end of a conversation.
    std::uint8_t b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }
  // Sends the 14-byte initial request and expects the 8-byte reply. It must come first on a
  // connection, before a client sends messages.
  bool Handshake() {
    return Write({0xff, 0xff, 0xff, 0xff, 4, 20, 0, 4, 1, 0, 0, 1, 1, 1}) &&
           Read(8) == Bytes(kInitReply.begin(), kInitReply.end());
  }
  // A SimClient speaking over this socket.
  SimClient Client() {
    // The lambda keeps a pointer to this socket, so the socket must outlive the client. An empty
    // return stands for no reply, which the client's calls then report as an empty result.
    return SimClient([this](const Bytes& request) -> Bytes {
      if (!Write(request)) return {};
      Bytes header = Read(32);
      if (header.empty()) return {};
      hdb::ByteReader r(header);
      // The four bytes at offset 12 hold the length of what follows the 32-byte header, so the
      // header has to be read before the size of the body is known.
      r.Skip(12);
      Bytes body = Read(r.U32());
      header.insert(header.end(), body.begin(), body.end());
      return header;
    });
  }

 private:
  int fd_;
  bool connected_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  // The steps build on each other: the state needs the fixture and the log, the server needs the
  // state, and Run starts once the port is bound. A failed assertion leaves this helper only, and
  // TearDown copes with the members not yet set.
  void Start(const char* fixture_json) {
    Result<Fixture> f = ParseFixture(fixture_json);
    ASSERT_TRUE(f.ok()) << f.status().message();
    fixture_ = std::move(*f);
    // The process id keeps test programs that run side by side apart. A leftover file is removed
    // first, since its old lines would be counted too.
    log_path_ = ::testing::TempDir() + "/hdbsim_server_log_" + std::to_string(::getpid()) + ".txt";
    std::remove(log_path_.c_str());
    ASSERT_TRUE(log_.Open(log_path_).ok());
    state_ = std::make_unique<SimState>(fixture_, log_);
    server_ = std::make_unique<Server>(*state_);
    ASSERT_TRUE(server_->Listen({"127.0.0.1", 0}).ok());
    ASSERT_NE(server_->port(), 0);
    runner_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    // Stop has to come before the join, because Run returns only when stopped. A test that already
    // stopped and joined gets here as well, hence the joinable check.
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
    std::remove(log_path_.c_str());
  }
  std::vector<std::string> LogLines() {
    std::ifstream in(log_path_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Compares whole lines and reads the file afresh on each call, so a polling loop sees what the
  // server has added since.
  std::size_t Count(const std::string& line) {
    const auto lines = LogLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Members are destroyed in reverse order: the thread first, which TearDown must have joined by
  // then, next the server, and after it the state, log and fixture it works on.
  Fixture fixture_;
  EventLog log_;
  std::string log_path_;
  std::unique_ptr<SimState> state_;
  std::unique_ptr<Server> server_;
  std::thread runner_;
};

// The 60 second delay is far above the 5 second bound in the stop test, so that test can pass only
// if the delay is cut short.
constexpr const char* kFixture = R"({
  "users": [{"name": "SYSTEM", "password": "Manager1"}],
  "pbkdf2_rounds": 100,
  "statements": [
    {"sql": "SELECT SLOW", "delay_ms": 60000, "columns": [{"name": "X", "type": "INTEGER"}], "rows": [[1]]}
  ]})";

TEST_F(ServerTest, ServesManyConnectionsAtOnce) {
  Start(kFixture);
  constexpr int kClients = 20;
  std::vector<std::unique_ptr<Socket>> sockets;
  std::vector<SimClient> clients;
  for (int i = 0; i < kClients; ++i) {
    sockets.push_back(std::make_unique<Socket>(server_->port()));
    ASSERT_TRUE(sockets.back()->connected());
  }
  // All are connected before any of them logs in: each is served by its own thread.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (auto& s : sockets) {
    // `s` refers to an element of `sockets`, which stays unchanged until the threads are joined. A
    // failed step just leaves `ok` too low, and the main thread notices.
    threads.emplace_back([&] {
      if (!s->Handshake()) return;
      SimClient c = s->Client();
      auto login = c.Login("SYSTEM", "Manager1");
      auto r = c.ExecuteDirect("select 1 from dummy");
      if (login && !login->is_error() && r && !r->is_error()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kClients);
  EXPECT_EQ(Count("login SYSTEM ok"), static_cast<std::size_t>(kClients));
  sockets.clear();
  // The server logs a disconnect some time after the client side closes, so the count is polled
  // for up to 100 times 20 ms, two seconds.
  for (int i = 0; i < 100 && Count("disconnect") < kClients; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Count("connect"), static_cast<std::size_t>(kClients));
  EXPECT_EQ(Count("disconnect"), static_cast<std::size_t>(kClients));
}

TEST_F(ServerTest, BadPeersLoseOnlyTheirOwnConnection) {
  Start(kFixture);
  {
    Socket big_endian(server_->port());
    // Differs from the accepted handshake in the last byte alone, 0 in place of 1. The server must
    // close without sending a reply byte.
    ASSERT_TRUE(big_endian.Write({0xff, 0xff, 0xff, 0xff, 4, 20, 0, 4, 1, 0, 0, 1, 1, 0}));
    EXPECT_TRUE(big_endian.ClosedByPeer());
  }
  {
    Socket huge(server_->port());
    ASSERT_TRUE(huge.Handshake());
    Bytes header(32, 0);
    // With the lowest byte first, bytes 12 to 15 read 0x7f000000, or 2,130,706,432. The server
    // must refuse on the header alone, as no body follows.
    header[14] = 0x00, header[15] = 0x7f;  // varpart length ~2 GB
    header[20] = 1;
    ASSERT_TRUE(huge.Write(header));
    EXPECT_TRUE(huge.ClosedByPeer());
  }
  {
    Socket half(server_->port());
    ASSERT_TRUE(half.Handshake());
    ASSERT_TRUE(half.Write(Bytes(20, 0)));  // then goes away mid-header
  }
  { Socket silent(server_->port()); }
  // Connects after the four bad peers to the same server, which must still serve a full login and
  // query.
  Socket good(server_->port());
  ASSERT_TRUE(good.Handshake());
  SimClient c = good.Client();
  auto login = c.Login("SYSTEM", "Manager1");
  ASSERT_TRUE(login && !login->is_error());
  auto r = c.ExecuteDirect("SELECT 'ping' FROM DUMMY WHERE 1=0");
  ASSERT_TRUE(r && !r->is_error());
  // The condition 1=0 leaves no rows, and 0x09 marks such a result as finished in its first reply.
  EXPECT_EQ(r->Find(hdb::PartKind::kResultSet)->attributes, 0x09);
}

TEST_F(ServerTest, StopCutsShortSlowStatementsAndIdleConnections) {
  Start(kFixture);
  Socket idle(server_->port());
  ASSERT_TRUE(idle.Handshake());
  Socket busy(server_->port());
  ASSERT_TRUE(busy.Handshake());
  SimClient c = busy.Client();
  ASSERT_TRUE(c.Login("SYSTEM", "Manager1"));
  // The connection ends without an answer, so the call must yield no reply. It runs on its own
  // thread because it blocks until the server stops.
  std::thread slow([&] { EXPECT_FALSE(c.ExecuteDirect("SELECT SLOW")); });
  // Waits up to a second for the log line, so that Stop arrives while the statement is in its
  // delay and not before it.
  for (int i = 0; i < 100 && Count("execute SELECT SLOW") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = std::chrono::steady_clock::now();
  server_->Stop();
  // Joining inside the timed section makes the bound cover the end of Run and of the waiting
  // client, not just the call to Stop.
  runner_.join();
  slow.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(idle.ClosedByPeer());
}

TEST(ListenAddress, Parses) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  for (Case c : {Case{"127.0.0.1:30015", "127.0.0.1", 30015}, Case{"localhost:0", "localhost", 0},
                 Case{"[::1]:8080", "::1", 8080}}) {
    Result<ListenAddress> a = ParseListenAddress(c.text);
    ASSERT_TRUE(a.ok()) << c.text;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    // The address must come back in its input form, so the brackets dropped from the host "::1"
    // have to be put back.
    EXPECT_EQ(a->Text(), c.text);
  }
  // In order: empty text, no port, empty host, empty port, a port above 65535, a port that is not
  // a number, and an IPv6 host without brackets.
  for (const char* bad : {"", "127.0.0.1", ":80", "host:", "host:65536", "host:x", "::1:80"}) {
    EXPECT_FALSE(ParseListenAddress(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace moltrix::hdbsim
