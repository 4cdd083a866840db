// The real binary's listener where descriptors run short: start-up takes all the
// descriptors the hard limit allows, and when even those are spent the accept errors
// are logged in the log's own format and serving resumes once connections go.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/ports.h"

namespace moltrix::e2e {
namespace {

namespace asio = boost::asio;
using moltrix::testing::ChildProcess;
using tcp = asio::ip::tcp;

// moltrix under prlimit with the given descriptor limits ("soft:hard"), listening on a
// free loopback port, the database on a port that refuses.
class LimitedExporter {
 public:
  explicit LimitedExporter(const std::string& nofile) {
    port_ = moltrix::testing::FreePort();
    std::string error;
    child_ = ChildProcess::Start(
        "/usr/bin/prlimit",
        {"--nofile=" + nofile, "--", MOLTRIX_BINARY,
         "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
        std::vector<std::string>{"HOST=127.0.0.1", "PORT=1", "USER=u", "PASS=p", "TIMEOUT=2"},
        &error);
    EXPECT_TRUE(child_) << error;
  }

  // Connects, retrying while the listener is not open yet (bounded).
  std::unique_ptr<tcp::socket> Connect() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto socket = std::make_unique<tcp::socket>(io_);
      boost::system::error_code ec;
      socket->connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port_)}, ec);
      if (!ec || std::chrono::steady_clock::now() > deadline) return socket;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The status line of the answer to GET / on a fresh connection ("" when none).
  std::string StatusOfLandingPage() {
    auto socket = Connect();
    boost::system::error_code ec;
    asio::write(*socket, asio::buffer(std::string("GET / HTTP/1.0\r\n\r\n")), ec);
    std::string answer;
    char buf[4096];
    for (;;) {
      size_t n = socket->read_some(asio::buffer(buf), ec);
      answer.append(buf, n);
      if (ec) break;
    }
    return answer.substr(0, answer.find("\r\n"));
  }

  ChildProcess& child() { return *child_; }

 private:
  asio::io_context io_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

TEST(Listener, StartUpRaisesTheOpenFileLimitToTheHardOne) {
  LimitedExporter exporter("64:2048");
  ASSERT_EQ(exporter.StatusOfLandingPage(), "HTTP/1.1 200 OK");
  std::ifstream limits("/proc/" + std::to_string(exporter.child().pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "2048");
  EXPECT_EQ(hard, "2048");
}

TEST(Listener, SpentDescriptorsAreLoggedAndServingResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan, built in with ASan, probes memory through a pipe of its own when it first
  // checks a type; with every descriptor spent it cannot and reports a false error.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  LimitedExporter exporter("48:48");
  ASSERT_EQ(exporter.StatusOfLandingPage(), "HTTP/1.1 200 OK");
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(exporter.Connect());
  const std::string logged =
      "level=error msg=\"http: accept error: too many open files; retrying in ";
  ASSERT_TRUE(exporter.child().WaitFor([&](const std::string&, const std::string& err) {
    return err.find(logged) != std::string::npos;
  })) << exporter.child().err();

  idle.clear();  // the connections go; the ones still waiting to be accepted are served
  EXPECT_EQ(exporter.StatusOfLandingPage(), "HTTP/1.1 200 OK");
  std::istringstream err(exporter.child().err());
  for (std::string line; std::getline(err, line);) {
    EXPECT_EQ(line.rfind("time=\"", 0), 0u) << line;  // every line in the log's format
  }
}

}  // namespace
}  // namespace moltrix::e2e
