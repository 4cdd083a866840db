/*
 * Drives a running HTTP server over loopback sockets and checks routing, redirects, connection
 * reuse, size limits, malformed input, concurrency and shutdown. The fixture registers small
 * handlers, listens on a free port and runs Serve on a thread of its own, while the test body acts
 * as one or more blocking clients. Handlers and the diagnostic callback run on server threads, so
 * what they share with the test is atomic or guarded by `mu_`. TearDown stops the server, joins
 * the thread and then looks at the status Serve returned. The last two tests call Listen
 * themselves, without the fixture.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "http/landing.h"
#include "http/router.h"
#include "tests/http/client.h"

namespace moltrix::http {
namespace {

using testing::Client;
using testing::Reply;

// Written out in full so that a changed byte in the page shows up. Content-Length is compared with
// `sizeof kLanding - 1`, which leaves out the terminating NUL.
const char kLanding[] =
    "<html>\n<head><title>moltrix</title></head>\n<body>\n<h1>moltrix</h1>\n"
    "<p><a href='/metrics'>Metrics</a></p>\n</body>\n</html>\n";

// A server on a free loopback port: "/metrics" answers with the method it saw,
// "/abandon" abandons the request, everything else is the landing page.
class ServerTest : public ::testing::Test {
 protected:
  // Routes are registered before the serving thread starts, so the router does not change while
  // requests use it.
  void SetUp() override {
    router_.Handle("/metrics", [this](const Request& r) {
      // Atomic, because requests on different connections can be in this handler at the same time.
      ++metrics_calls_;
      Response response;
      response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      // Cuts the port off the remote address, since the client's port differs from one connection
      // to the next.
      response.body = "metrics via " + r.method + " from " +
                      r.remote_address.substr(0, r.remote_address.rfind(':'));
      return response;
    });
    router_.Handle("/abandon", [](const Request& r) {
      Response response;
      response.abandon = true;
      response.diagnostic = "gave up on " + r.path;
      return response;
    });
    // An exception with a message, which should turn up in the diagnostic; "/throw-other" throws
    // an int, which has none.
    router_.Handle("/throw",
                   [](const Request&) -> Response { throw std::length_error("too long"); });
    router_.Handle("/throw-other", [](const Request&) -> Response { throw 42; });
    router_.Handle("/header-size", [](const Request& r) {
      Response response;
      // Returns the length the handler saw, so a test can tell that a long header arrived whole.
      response.body = std::to_string(r.HeaderValue("X-Long").size());
      return response;
    });
    // Answers once `kTogether` requests are in it at the same time (or after 10 s).
    router_.Handle("/together", [this](const Request&) {
      // The wait releases the lock, which lets the other requests in to raise the count. The count
      // is not reset, so the handler tests a meeting once per fixture.
      std::unique_lock<std::mutex> lock(mu_);
      ++together_;
      met_.notify_all();
      Response response;
      bool all =
          met_.wait_for(lock, std::chrono::seconds(10), [&] { return together_ >= kTogether; });
      // After a time-out the answer is "alone", so a server that runs handlers one by one fails
      // the comparison instead of hanging.
      response.body = all ? "together" : "alone";
      return response;
    });
    router_.Handle("/big", [](const Request&) {
      Response response;
      // 32 MiB, far more than the client that asks for it reads.
      response.body.assign(32 << 20, 'b');
      return response;
    });
    router_.HandleOthers(LandingHandler(LandingPage()));
    ServerOptions options;
    // Shares `mu_` with "/together", which gives it up while waiting, so a diagnostic is not held
    // back by a meeting in progress.
    options.diagnostic = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      diagnostics_.emplace_back(line);
    };
    auto server = Server::Listen("127.0.0.1:0", router_.AsHandler(), std::move(options));
    ASSERT_TRUE(server.ok()) << server.status().message();
    server_ = std::move(*server);
    // `served_` is written by this thread and read in TearDown after the join, so it needs no
    // lock.
    serving_ = std::thread([this] { served_ = server_->Serve(); });
  }

  void TearDown() override {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
    // Serve is expected to return an error status even when Stop ended it.
    EXPECT_FALSE(served_.ok());
  }

  uint16_t port() const { return server_->port(); }

  // Returns a copy made under the lock, so the caller can compare it while server threads go on
  // writing.
  std::vector<std::string> Diagnostics() {
    std::lock_guard<std::mutex> lock(mu_);
    return diagnostics_;
  }

  static constexpr int kTogether = 8;

  Router router_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  Status served_;
  std::atomic<int> metrics_calls_{0};
  std::mutex mu_;
  std::condition_variable met_;
  int together_ = 0;                      // guarded by mu_
  std::vector<std::string> diagnostics_;  // guarded by mu_
};

// "/metrics" matches exactly: "/metrics/" and "/metricsx" fall through to the landing page, and
// the call count at the end proves it.
TEST_F(ServerTest, EveryOtherPathGetsTheLandingPage) {
  EXPECT_EQ(LandingPage(), kLanding);
  for (const char* path : {"/", "/index.html", "/metrics/", "/metricsx", "/a/b?x=1"}) {
    SCOPED_TRACE(path);
    Client client(port());
    Reply reply = client.Request("GET", path);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kLanding);
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(reply.headers["content-length"], std::to_string(sizeof kLanding - 1));
    EXPECT_TRUE(reply.headers.count("date"));
  }
  EXPECT_EQ(metrics_calls_, 0);
}

// One connection carries each of these requests in turn. "BREW" shows that an unknown method still
// reaches the handler, and "%6d" is 'm', so the last path is "/metrics".
TEST_F(ServerTest, MetricsPathServesEveryMethod) {
  Client client(port());
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    Reply reply =
        client.Request(method, "/metrics", "", method == std::string("POST") ? "a=b" : "");
    ASSERT_TRUE(reply.ok) << method;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::string("metrics via ") + method + " from 127.0.0.1");
  }
  // Percent escapes are decoded before routing.
  EXPECT_EQ(client.Request("GET", "/%6detrics").body, "metrics via GET from 127.0.0.1");
}

TEST_F(ServerTest, HeadGivesHeadersWithoutBody) {
  Client client(port());
  Reply head = client.Request("HEAD", "/");
  ASSERT_TRUE(head.ok);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(head.headers["content-length"], std::to_string(sizeof kLanding - 1));
  EXPECT_EQ(head.body, "");
  // Nothing of the body was sent: the next answer on the connection parses cleanly.
  Reply next = client.Request("GET", "/metrics");
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(next.body, "metrics via GET from 127.0.0.1");
  Reply head_metrics = client.Request("HEAD", "/metrics");
  EXPECT_EQ(head_metrics.status, 200);
  // One GET and one HEAD: the handler runs for HEAD as well, and the server leaves out the body.
  EXPECT_EQ(metrics_calls_, 2);
}

// The query is carried over unchanged, down to a bare "?". The path is decoded, cleaned and
// escaped again, so "/a/../b%20c" leads to "/b%20c".
TEST_F(ServerTest, NonCanonicalPathsRedirect) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/x/../metrics", "/metrics"},
      {"//metrics", "/metrics"},
      {"/./metrics", "/metrics"},
      {"/a/./b/", "/a/b/"},
      {"/a//b/../c/", "/a/c/"},
      {"/..", "/"},
      {"/x/../metrics?name[]=a&b", "/metrics?name[]=a&b"},
      {"/x/../metrics?", "/metrics?"},
      {"/a/../b%20c", "/b%20c"},
  };
  Client client(port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = client.Request("GET", c.target);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.headers["location"], c.location);
  }
  Reply post = client.Request("POST", "/x/../metrics");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.headers["location"], "/metrics");
  // The redirect is sent instead of calling the handler, for POST as well as GET.
  EXPECT_EQ(metrics_calls_, 0);
}

// The order of requests matters: the 100000-byte POST is followed by a GET on the same connection,
// and body bytes left unread would be taken for the start of that GET. "Connection: close" has to
// come last, because nothing can follow it.
TEST_F(ServerTest, KeepAliveAndClose) {
  Client client(port());
  Reply first = client.Request("GET", "/metrics");
  Reply second = client.Request("GET", "/");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_TRUE(second.keep_alive);
  // A body is read past so that the next request on the connection is served.
  Reply posted = client.Request("POST", "/", "", std::string(100000, 'x'));
  ASSERT_TRUE(posted.ok);
  ASSERT_TRUE(client.Request("GET", "/metrics").ok);
  Reply last = client.Request("GET", "/", "Connection: close\r\n");
  ASSERT_TRUE(last.ok);
  EXPECT_FALSE(last.keep_alive);
  EXPECT_TRUE(client.ClosedByPeer());

  // HTTP/1.0 closes unless asked to keep the connection.
  Client old(port());
  ASSERT_TRUE(old.Send("GET / HTTP/1.0\r\n\r\n"));
  Reply reply = old.Read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(old.ClosedByPeer());
}

// Both paths end without a response, but the log lines differ: an abandoned request gives its own
// text, a thrown one gets a fixed prefix before the exception's message.
TEST_F(ServerTest, AbandonedOrFailedRequestClosesWithoutAnswerAndIsDiagnosed) {
  for (const char* path : {"/abandon", "/throw"}) {
    Client client(port());
    ASSERT_TRUE(client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_FALSE(client.Read().ok);
  }
  Client other(port());
  EXPECT_EQ(other.Request("GET", "/").status, 200);
  // The requests run one after the other, each waiting for its connection to end, so the order of
  // the lines is fixed.
  EXPECT_EQ(Diagnostics(),
            (std::vector<std::string>{"gave up on /abandon", "http: connection failed: too long"}));
}

// A thrown int carries no message, so the log has a general text in its place. A new connection
// then shows that serving goes on.
TEST_F(ServerTest, AHandlerThrowingAnythingElseIsDiagnosedAndServingGoesOn) {
  Client client(port());
  ASSERT_TRUE(client.Send("GET /throw-other HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(client.Read().ok);
  Client other(port());
  EXPECT_EQ(other.Request("GET", "/").status, 200);
  EXPECT_EQ(Diagnostics(),
            (std::vector<std::string>{"http: connection failed: unknown exception"}));
}

TEST_F(ServerTest, HandlersOfConcurrentRequestsDoNotWaitForEachOther) {
  // More requests than the server has threads for connections, each held in its
  // handler until all are in.
  std::vector<std::unique_ptr<Client>> clients;
  // All requests are sent before an answer is read, because the first answer comes only once the
  // eighth request is in. The 20-second client time-out is longer than the handler's 10, so a
  // failure shows up as "alone" and not as a failed read.
  for (int i = 0; i < kTogether; ++i) {
    clients.push_back(std::make_unique<Client>(port(), std::chrono::seconds(20)));
    ASSERT_TRUE(clients.back()->Send("GET /together HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  for (auto& client : clients) EXPECT_EQ(client->Read().body, "together");
}

TEST_F(ServerTest, LongLinesAndTargetsAreAnsweredNotDropped) {
  const std::string a(1, 'a');
  // Raw bytes past ASCII are escaped in a Location, three bytes each.
  std::string wide_path;
  // 12000 characters of two bytes make 24000 bytes, well below the target limit. Escaped they take
  // 72000, so the Location passes 64 KiB and the answer is 414 instead of a redirect.
  for (int i = 0; i < 12000; ++i) wide_path += "\xc3\xa9";
  // The targets sit on both sides of the limit: '/' and 65535 letters make 65536 bytes, which is
  // accepted, and one more gives 414. "/x/..?" is 6 bytes, so the redirect case is also exactly
  // 65536.
  struct Case {
    std::string name;
    std::string target;
    std::string extra_header;
    int status;
    std::string body;  // checked when not empty
    bool closes;
  } cases[] = {
      {"100 KiB header line", "/header-size", "X-Long: " + std::string(100 << 10, 'v'), 200,
       std::to_string(100 << 10), false},
      {"1000 KiB header line", "/header-size", "X-Long: " + std::string(1000 << 10, 'v'), 200,
       std::to_string(1000 << 10), false},
      {"64 KiB target", "/" + std::string((64 << 10) - 1, 't'), "", 200, "", false},
      {"target over 64 KiB", "/" + std::string(64 << 10, 't'), "", 414, "414 Request URI Too Long",
       true},
      {"long redirect query", "/x/..?" + std::string((64 << 10) - 6, 'q'), "", 301, "", false},
      {"redirect location over 64 KiB", "/x/../" + wide_path, "", 414, "414 Request URI Too Long",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port());
    std::string extra = c.extra_header.empty() ? "" : c.extra_header + "\r\n";
    Reply reply = client.Request("GET", c.target, extra);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    if (c.closes) {
      EXPECT_FALSE(reply.keep_alive);
      // Closing a socket with input still unread can send a reset, which may destroy the answer
      // before the client reads it. An orderly end shows that this did not happen.
      EXPECT_TRUE(client.EndedCleanly());
    } else {
      EXPECT_EQ(client.Request("GET", "/").status, 200);  // the connection goes on
    }
  }
  // Refusing a target that is too long is an ordinary answer and leaves nothing in the log.
  EXPECT_TRUE(Diagnostics().empty());
}

// The 2 MiB header gives 431, while the test above has 1000 KiB accepted, so the limit lies
// between them. In the chunked case the headers are valid and the error is in the body: "zz" is no
// hexadecimal chunk size.
TEST_F(ServerTest, MalformedRequestsGetAnErrorAndClose) {
  struct Case {
    std::string bytes;
    int status;
  } cases[] = {
      {"hello\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  };
  for (const Case& c : cases) {
    // Shortened so that a failure in the 2 MiB case does not print the whole request.
    SCOPED_TRACE(c.bytes.substr(0, 40));
    Client client(port());
    // The result is not checked: the server may refuse the request before it has taken all the
    // bytes.
    client.Send(c.bytes);
    Reply reply = client.Read();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(client.EndedCleanly());
  }
}

TEST_F(ServerTest, GarbageAndHangUpsDoNotHarmOtherConnections) {
  Client slow(port());
  // The request is cut inside the name "Host" and finished later, so the server has to keep the
  // partial header while other connections come and go.
  ASSERT_TRUE(slow.Send("GET /metrics HTTP/1.1\r\nHo"));  // half a request, kept open
  {
    Client binary(port());
    // The explicit length is needed because the data contains NUL bytes, where a plain C string
    // would end.
    binary.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15));
    Client hang_up(port());
    // Announces 10 bytes of body but sends 3, then leaves when the scope ends.
    hang_up.Send("POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc");
  }  // both disconnect
  Client fresh(port());
  EXPECT_EQ(fresh.Request("GET", "/").status, 200);
  ASSERT_TRUE(slow.Send("st: a\r\n\r\n"));
  Reply reply = slow.Read();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "metrics via GET from 127.0.0.1");
}

// Waiting for the first bytes makes sure that the server is in the middle of its answer when the
// socket closes, not still ahead of it.
TEST_F(ServerTest, ClientLeavingDuringTheAnswerHarmsNothing) {
  for (int i = 0; i < 3; ++i) {
    Client leaving(port());
    ASSERT_TRUE(leaving.Send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
    char some[1000];
    ::recv(leaving.native_handle(), some, sizeof some, 0);  // the answer has begun
  }                                                         // closed with most of the answer unread
  Client next(port());
  EXPECT_EQ(next.Request("GET", "/").status, 200);
}

// Sends from all 50 clients before reading, so the connections are open together. The handler
// counts a call before it answers, so the total is final once the last reply is in.
TEST_F(ServerTest, ManyConnectionsAtOnce) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(clients.back()->Send("GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  for (auto& client : clients) EXPECT_EQ(client->Read().status, 200);
  EXPECT_EQ(metrics_calls_, 50);
}

// The threads of this process.
int Threads() {
  // Linux lists one directory entry per thread here, so the count covers test and server threads
  // alike.
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(ServerTest, IdleAndHalfSentConnectionsHoldNoThread) {
  // Warms the server up first; otherwise the first handler thread would be missing from `before`.
  ASSERT_EQ(Client(port()).Request("GET", "/").status, 200);  // a handler thread is started
  const int before = Threads();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 400; ++i) {
    clients.push_back(std::make_unique<Client>(port()));
    // Odd clients send half a request and even ones nothing, 200 of each. The check at the end
    // uses client 1 because it is one of the half-sent ones.
    if (i % 2 == 1) {
      ASSERT_TRUE(clients.back()->Send("GET /metrics HTTP/1.1\r\nHo"));
    }
  }
  // Connections are accepted in order: once the last one is answered, all are held.
  Client last(port());
  ASSERT_EQ(last.Request("GET", "/").status, 200);
  // Leaves room for one more thread, such as one started for the last request, while a thread per
  // connection would add hundreds.
  EXPECT_LE(Threads(), before + 1);
  ASSERT_TRUE(clients[1]->Send("st: a\r\n\r\n"));
  EXPECT_EQ(clients[1]->Read().status, 200);
}

// Stop runs here and again in TearDown, so it has to accept a second call.
TEST_F(ServerTest, StopEndsOpenConnections) {
  Client idle(port());
  ASSERT_TRUE(idle.Request("GET", "/").ok);
  server_->Stop();
  EXPECT_TRUE(idle.ClosedByPeer());
}

// The first server keeps the port from Listen on, without a call to Serve. The second then asks
// for that same port, and the address in the message has to be the one passed in.
TEST(ServerListenTest, PortInUseReadsLikeTheSystemSaysIt) {
  auto first = Server::Listen("127.0.0.1:0", LandingHandler(LandingPage()));
  ASSERT_TRUE(first.ok());
  std::string address = "127.0.0.1:" + std::to_string((*first)->port());
  auto second = Server::Listen(address, LandingHandler(LandingPage()));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().message(), "listen tcp " + address + ": bind: address already in use");
}

TEST(ServerListenTest, AllInterfacesTakeIpv4AndIpv6) {
  auto server = Server::Listen(":0", LandingHandler(LandingPage()));
  ASSERT_TRUE(server.ok()) << server.status().message();
  // The thread refers to `server` by reference, so it is joined before the variable goes out of
  // scope.
  std::thread serving([&] { (*server)->Serve().IgnoreError(); });
  Client v4((*server)->port());
  EXPECT_EQ(v4.Request("GET", "/").status, 200);
  {
    boost::asio::io_context io;
    // Client connects to the IPv4 loopback address, so the IPv6 half needs a socket of its own.
    boost::asio::ip::tcp::socket v6(io);
    boost::system::error_code ec;
    v6.connect({boost::asio::ip::make_address("::1"), (*server)->port()}, ec);
    if (!ec) {
      boost::asio::write(v6, boost::asio::buffer(std::string("GET / HTTP/1.0\r\n\r\n")), ec);
      EXPECT_FALSE(ec);
      char buf[12] = {};
      // Reads exactly the 12 bytes of "HTTP/1.1 200". The buffer has no terminating NUL, so the
      // string is built with its length. The request was HTTP/1.0, yet the status line says 1.1.
      boost::asio::read(v6, boost::asio::buffer(buf, 12), ec);
      EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 200");
    }  // else: no IPv6 loopback on this machine
  }
  (*server)->Stop();
  serving.join();
}

}  // namespace
}  // namespace moltrix::http
