// A loopback HTTP relay for the Prometheus end-to-end test: it stands between the
// Prometheus server and moltrix and writes down, for every scrape, the Accept header
// Prometheus sent and the Content-Type moltrix answered with. That is how the test
// proves which exposition format was negotiated and served.
//
//   prometheus_proxy UPSTREAM_PORT LOG_FILE
//
// Listens on 127.0.0.1 with a port of the system's choosing and prints
// "listening on 127.0.0.1:PORT" once ready. Each connection carries one request
// (both sides are told "Connection: close"); each gets one line in LOG_FILE:
//   accept=<Accept header>\tcontent-type=<Content-Type header>
// Runs until killed. Every socket read and write is bounded by a 10 s time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  const int fd_;
};

void SetTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = 10;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the end of the header block; the request of a scrape has no body.
bool ReadHead(int fd, std::string& out) {
  char buf[4096];
  while (out.find("\r\n\r\n") == std::string::npos) {
    if (out.size() > (64u << 10)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool ReadToEnd(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Rewrites a header block so that it asks for "Connection: close", and returns the
// value of the header `wanted` (empty when absent).
std::string CloseAndFind(std::string& head, std::string_view wanted) {
  const size_t end = head.find("\r\n\r\n");
  std::string rewritten;
  std::string found;
  size_t pos = 0;
  bool first = true;
  while (pos < end) {
    size_t eol = head.find("\r\n", pos);
    std::string_view line(head.data() + pos, eol - pos);
    pos = eol + 2;
    if (!first) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (IEquals(name, wanted)) found = value;
        if (IEquals(name, "Connection") || IEquals(name, "Keep-Alive")) continue;
      }
    }
    first = false;
    rewritten.append(line);
    rewritten += "\r\n";
  }
  rewritten += "Connection: close\r\n\r\n";
  rewritten.append(head, end + 4);
  head = std::move(rewritten);
  return found;
}

std::mutex log_mutex;

void Serve(int client_fd, int upstream_port, const std::string& log_path) {
  Fd client(client_fd);
  SetTimeouts(client.get());
  std::string request;
  if (!ReadHead(client.get(), request)) return;
  const std::string accept = CloseAndFind(request, "Accept");

  Fd upstream(::socket(AF_INET, SOCK_STREAM, 0));
  if (upstream.get() < 0) return;
  SetTimeouts(upstream.get());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(upstream_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(upstream.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  std::string response;
  if (!WriteAll(upstream.get(), request) || !ReadToEnd(upstream.get(), response)) return;
  if (response.find("\r\n\r\n") == std::string::npos) return;
  const std::string content_type = CloseAndFind(response, "Content-Type");
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::ofstream log(log_path, std::ios::app);
    log << "accept=" << accept << "\tcontent-type=" << content_type << '\n';
  }
  WriteAll(client.get(), response);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: prometheus_proxy UPSTREAM_PORT LOG_FILE\n";
    return 2;
  }
  const int upstream_port = std::atoi(argv[1]);
  const std::string log_path = argv[2];

  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener.get() < 0 ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("prometheus_proxy: listen");
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << ntohs(addr.sin_port) << std::endl;

  for (;;) {
    int fd = ::accept(listener.get(), nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("prometheus_proxy: accept");
      return 1;
    }
    // One thread per scrape; the helper lives until the test kills it.
    std::thread(Serve, fd, upstream_port, log_path).detach();
  }
}
