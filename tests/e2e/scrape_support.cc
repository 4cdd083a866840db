/*
 * Runs the exporter as a child process, fetches pages from it over plain loopback sockets and
 * strips what differs from run to run, so that the rest can be compared with golden files.
 * Exporter::Start comes first: it picks the port and returns once a connection has been accepted
 * there. HttpGet then opens its own connection to that port, and the body goes through one of the
 * two normalizers before ReadGolden. Failures are reported by value: a status of 0, a null
 * exporter, or text added to *error, which a test has to check itself.
 */
#include "scrape_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "metrics/metrics.pb.h"
#include "support/golden.h"
#include "support/ports.h"

namespace moltrix::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected descriptor that the caller must close, or -1. A failed socket() takes the
// same way out, since connect on -1 fails as well.
int Connect(int port) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the test process executes.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char can hold.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Joins the data of a chunked body. For "4\r\nabcd\r\n0\r\n\r\n" the first size line ends at 1,
// the four bytes from 3 are taken and pos moves to 1 + 2 + 4 + 2 = 9, where the size 0 ends the
// loop.
std::string Dechunk(const std::string& body) {
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension is
    // ignored and a line without a size counts as 0.
    const std::size_t n = std::strtoul(body.substr(pos, eol - pos).c_str(), nullptr, 16);
    if (n == 0) break;
    // substr stops at the end of the body, so a response cut off inside a chunk keeps the part
    // that came.
    out += body.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

}  // namespace

HttpResponse HttpGet(int port, const std::string& path, const std::vector<std::string>& headers,
                     std::chrono::milliseconds limit) {
  HttpResponse response;
  const int fd = Connect(port);
  if (fd < 0) return response;
  // The read loop below ends when the server closes, so without "Connection: close" a kept-alive
  // connection would hold it until the deadline.
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  request += "\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return response;
  }
  std::string raw;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The time left is worked out anew for each read, so a server that sends a few bytes at a time
    // cannot stretch the limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);

  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return response;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the code takes up offsets 9 to 11, hence at least 12 characters.
  if (line.size() >= 12) response.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A header that occurs twice keeps its last value.
    response.headers[Lower(line.substr(0, colon))] = value;
  }
  response.body = raw.substr(head_end + 4);
  // operator[] adds an empty transfer-encoding entry when the server sent none, so the key is
  // present in the map from here on.
  if (Lower(response.headers["transfer-encoding"]) == "chunked") {
    response.body = Dechunk(response.body);
  }
  return response;
}

std::unique_ptr<Exporter> Exporter::Start(const DatabaseConfig& db,
                                          const std::vector<std::string>& args, std::string* error,
                                          const std::vector<std::string>& extra_env) {
  std::unique_ptr<Exporter> e(new Exporter());
  e->port_ = testing::FreePort();
  std::vector<std::string> argv = {"--web.listen-address=127.0.0.1:" + std::to_string(e->port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"HOST=" + db.Host, "PORT=" + db.Port, "USER=" + db.User,
                                  "TIMEOUT=" + db.Timeout, "PATH=/usr/bin:/bin"};
  const bool pass_file = std::any_of(extra_env.begin(), extra_env.end(), [](const std::string& v) {
    return v.starts_with("PASS_FILE=");
  });
  if (!pass_file) env.push_back("PASS=" + db.Password);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // The child belongs to `e` from here, so each later return of nullptr also ends the exporter.
  e->child_ = testing::ChildProcess::Start(MOLTRIX_BINARY, argv, env, error);
  if (!e->child_) return nullptr;
  // The start-up line comes just before the listener opens: from then on a connect is
  // tried until one is accepted, the exporter ends, or 10 s pass.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  if (e->child_->WaitFor(
          [](const std::string&, const std::string& err) {
            return err.find("msg=\"Listening on") != std::string::npos;
          },
          std::chrono::seconds(10))) {
    while (Clock::now() < deadline) {
      const int fd = Connect(e->port_);
      if (fd >= 0) {
        close(fd);
        return e;
      }
      // This wait is both the pause between two connection attempts and the check that the process
      // is still running.
      if (e->child_->Wait(std::chrono::milliseconds(20))) break;  // it ended
    }
  }
  *error = "moltrix did not start listening; its log: " + e->Log();
  return nullptr;
}

std::string ReadGolden(const std::string& name, const std::string& actual) {
  return testing::Golden(std::string(MOLTRIX_GOLDEN_DIR) + "/" + name, actual);
}

std::string NormalizeExposition(const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string out;
  bool saw_process = false;
  for (std::string line; std::getline(lines, line);) {
    const bool comment = line.starts_with("# HELP ") || line.starts_with("# TYPE ");
    // "# HELP " and "# TYPE " are both seven characters long, and a sample line begins with its
    // name, so one prefix test covers all three kinds of line.
    const std::string name = comment ? line.substr(7) : line;
    if (name.starts_with("process_")) {
      saw_process = true;
      continue;
    }
    if (!comment && line.starts_with("moltrix_collector_duration_seconds")) {
      // The last blank is the one before the value; a label value may contain blanks of its own.
      const std::size_t blank = line.rfind(' ');
      char* end = nullptr;
      const double v = std::strtod(line.c_str() + blank + 1, &end);
      // Written as !(v >= 0) so that NaN is rejected along with negative numbers.
      if (*end != '\0' || !(v >= 0)) *error += "bad duration sample: " + line + "\n";
      line = line.substr(0, blank) + " <seconds>";
    }
    out += line + '\n';
  }
  if (!saw_process) *error += "no process metrics\n";
  return out;
}

std::string NormalizeDelimitedPage(const std::string& body, std::string* error) {
  namespace pb = io::prometheus::client;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()),
                                            static_cast<int>(body.size()));
  std::string out;
  bool saw_process = false;
  while (!in.ExpectAtEnd()) {
    uint32_t size = 0;
    pb::MetricFamily family;
    if (!in.ReadVarint32(&size)) {
      *error += "unreadable length\n";
      break;
    }
    // A protocol-buffer message does not mark its own end: without the limit the parser would read
    // on into the next family. The limit is popped again before the next length is read.
    const auto limit = in.PushLimit(static_cast<int>(size));
    if (!family.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
      *error += "unreadable family\n";
      // After a broken family the start of the next one is unknown, so reading stops here.
      break;
    }
    in.PopLimit(limit);
    if (family.name().starts_with("process_")) {
      saw_process = true;
      continue;
    }
    if (family.name() == "moltrix_collector_duration_seconds") {
      for (pb::Metric& m : *family.mutable_metric()) {
        if (!(m.gauge().value() >= 0)) *error += "bad duration: " + m.ShortDebugString() + "\n";
        m.mutable_gauge()->set_value(0);
      }
    }
    std::string text;
    google::protobuf::TextFormat::PrintToString(family, &text);
    out += text + "--\n";
  }
  if (!saw_process) *error += "no process metrics\n";
  return out;
}

}  // namespace moltrix::e2e
