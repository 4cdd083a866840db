// hdbfault: a hostile database on a loopback port, for tests and benchmarks.
//
//   hdbfault --upstream HOST:PORT [--listen PORT] [--rule RULE]...
//   hdbfault --silent-dns ADDRESS:PORT
//
// The first form relays to the SQL port at --upstream and spoils replies as the rules say
// (fault_proxy.h gives the rule syntax); it prints "listening on 127.0.0.1:PORT" once it
// listens. The second form is a name server that takes queries (UDP and TCP) and never
// answers. Both run until SIGTERM or SIGINT, then exit with status 0; bad arguments exit
// with status 2 and a message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fault_proxy.h"

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "hdbfault: %s\nusage: hdbfault --upstream HOST:PORT [--listen PORT] [--rule "
               "RULE]...\n       hdbfault --silent-dns ADDRESS:PORT\n",
               why.c_str());
  return 2;
}

bool SplitHostPort(const std::string& s, std::string& host, int& port) {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  host = s.substr(0, colon);
  try {
    port = std::stoi(s.substr(colon + 1));
  } catch (...) {
    return false;
  }
  return port >= 0 && port <= 65535;
}

int WaitForSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

int SilentDns(const std::string& where) {
  std::string host;
  int port = 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (!SplitHostPort(where, host, port) || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    return Usage("bad address " + where);
  }
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(tcp, 64) != 0) {
    std::fprintf(stderr, "hdbfault: cannot listen on %s: %s\n", where.c_str(),
                 std::strerror(errno));
    return 2;
  }
  std::printf("listening on %s\n", where.c_str());
  std::fflush(stdout);
  return WaitForSignal();
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread; main waits for them

  std::string upstream;
  int listen_port = 0;
  std::vector<moltrix::hdbfault::Rule> rules;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--silent-dns") return SilentDns(value);
    if (flag == "--upstream") {
      upstream = value;
    } else if (flag == "--listen") {
      try {
        listen_port = std::stoi(value);
      } catch (...) {
        return Usage("bad port " + value);
      }
    } else if (flag == "--rule") {
      auto rule = moltrix::hdbfault::ParseRule(value);
      if (!rule.ok()) return Usage(rule.status().message());
      rules.push_back(*rule);
    } else {
      return Usage("unknown flag " + flag);
    }
  }
  std::string host;
  int port = 0;
  if (!SplitHostPort(upstream, host, port)) return Usage("--upstream HOST:PORT is needed");
  moltrix::hdbfault::FaultProxy proxy(host, port, std::move(rules));
  if (auto s = proxy.Start(listen_port); !s.ok()) {
    std::fprintf(stderr, "hdbfault: %s\n", s.message().c_str());
    return 2;
  }
  std::printf("listening on 127.0.0.1:%d\n", proxy.port());
  std::fflush(stdout);
  WaitForSignal();
  std::fprintf(stderr, "hdbfault: %d connections, %d replies spoiled\n", proxy.connections(),
               proxy.spoiled());
  proxy.Stop();
  return 0;
}
