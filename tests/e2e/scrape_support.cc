#include "scrape_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "metrics/metrics.pb.h"

namespace moltrix::e2e {
namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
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

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Dechunk(const std::string& body) {
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    const std::size_t n = std::strtoul(body.substr(pos, eol - pos).c_str(), nullptr, 16);
    if (n == 0) break;
    out += body.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

}  // namespace

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

HttpResponse HttpGet(int port, const std::string& path, const std::vector<std::string>& headers,
                     std::chrono::milliseconds limit) {
  HttpResponse response;
  const int fd = Connect(port);
  if (fd < 0) return response;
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
  if (line.size() >= 12) response.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    response.headers[Lower(line.substr(0, colon))] = value;
  }
  response.body = raw.substr(head_end + 4);
  if (Lower(response.headers["transfer-encoding"]) == "chunked") {
    response.body = Dechunk(response.body);
  }
  return response;
}

std::unique_ptr<Exporter> Exporter::Start(const DatabaseConfig& db,
                                          const std::vector<std::string>& args, std::string* error,
                                          const std::vector<std::string>& extra_env) {
  std::unique_ptr<Exporter> e(new Exporter());
  e->port_ = FreePort();
  char tmpl[] = "/tmp/moltrix-e2e-log-XXXXXX";
  const int log_fd = mkstemp(tmpl);
  if (log_fd < 0) {
    *error = "mkstemp failed";
    return nullptr;
  }
  e->log_path_ = tmpl;

  std::vector<std::string> argv_text = {
      MOLTRIX_BINARY, "--web.listen-address=127.0.0.1:" + std::to_string(e->port_)};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = {"HOST=" + db.Host, "PORT=" + db.Port, "USER=" + db.User,
                                       "TIMEOUT=" + db.Timeout, "PATH=/usr/bin:/bin"};
  const bool pass_file = std::any_of(extra_env.begin(), extra_env.end(), [](const std::string& v) {
    return v.starts_with("PASS_FILE=");
  });
  if (!pass_file) env_text.push_back("PASS=" + db.Password);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& v : env_text) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    dup2(log_fd, STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(log_fd);
  if (pid < 0) {
    *error = "fork failed";
    return nullptr;
  }
  e->pid_ = pid;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const int fd = Connect(e->port_);
    if (fd >= 0) {
      close(fd);
      return e;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      e->pid_ = -1;
      break;
    }
    usleep(20'000);
  }
  *error = "moltrix did not start listening; its log: " + e->Log();
  return nullptr;
}

Exporter::~Exporter() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

std::string Exporter::Log() const {
  std::ifstream in(log_path_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string NormalizeExposition(const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string out;
  bool saw_process = false;
  for (std::string line; std::getline(lines, line);) {
    const bool comment = line.starts_with("# HELP ") || line.starts_with("# TYPE ");
    const std::string name = comment ? line.substr(7) : line;
    if (name.starts_with("process_")) {
      saw_process = true;
      continue;
    }
    if (!comment && line.starts_with("moltrix_collector_duration_seconds")) {
      const std::size_t blank = line.rfind(' ');
      char* end = nullptr;
      const double v = std::strtod(line.c_str() + blank + 1, &end);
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
    const auto limit = in.PushLimit(static_cast<int>(size));
    if (!family.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
      *error += "unreadable family\n";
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

std::string ReadGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(MOLTRIX_GOLDEN_DIR) + "/" + name;
  if (std::getenv("MOLTRIX_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace moltrix::e2e
