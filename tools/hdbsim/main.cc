// hdbsim --listen HOST:PORT --fixture FILE [--log FILE] [--tls-cert FILE --tls-key FILE]
//
// Serves the HANA SQL port protocol from a fixture until SIGTERM (or SIGINT), then exits
// with status 0. A bad command line or fixture exits with status 2 before listening.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <sys/signalfd.h>
#include <unistd.h>

#include "event_log.h"
#include "fixture.h"
#include "server.h"
#include "sim_state.h"

namespace {

constexpr std::string_view kUsage =
    "usage: hdbsim --listen HOST:PORT --fixture FILE [--log FILE]\n"
    "              [--tls-cert FILE --tls-key FILE]\n"
    "  --tls-cert, --tls-key: PEM certificate chain and private key; every connection\n"
    "  then begins with a TLS handshake before the protocol\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "hdbsim: %s\n%s", message.c_str(), kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace moltrix::hdbsim;
  std::string listen = "127.0.0.1:30015";
  std::string fixture_path;
  std::string log_path;
  std::string tls_cert;
  std::string tls_key;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    std::string* target = nullptr;
    std::string_view name = arg;
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
      has_value = true;
    }
    if (name == "--listen") target = &listen;
    if (name == "--fixture") target = &fixture_path;
    if (name == "--log") target = &log_path;
    if (name == "--tls-cert") target = &tls_cert;
    if (name == "--tls-key") target = &tls_key;
    if (target == nullptr) return UsageError("unknown argument \"" + std::string(arg) + "\"");
    if (!has_value) {
      if (i + 1 >= argc) return UsageError(std::string(name) + " needs a value");
      value = argv[++i];
    }
    *target = value;
  }
  if (fixture_path.empty()) return UsageError("--fixture is required");
  if (tls_cert.empty() != tls_key.empty()) {
    return UsageError("--tls-cert and --tls-key go together");
  }

  moltrix::Result<ListenAddress> address = ParseListenAddress(listen);
  if (!address.ok()) return UsageError(address.status().message());
  moltrix::Result<Fixture> fixture = LoadFixture(fixture_path);
  if (!fixture.ok()) {
    std::fprintf(stderr, "hdbsim: %s\n", fixture.status().message().c_str());
    return 2;
  }
  EventLog log;
  if (!log_path.empty()) {
    if (moltrix::Status s = log.Open(log_path); !s.ok()) {
      std::fprintf(stderr, "hdbsim: %s\n", s.message().c_str());
      return 2;
    }
  }

  // SIGTERM and SIGINT arrive through a descriptor the accept loop watches; blocking them
  // before any thread starts keeps every thread from being interrupted by them. A SIGINT
  // that was ignored when the simulator started stays ignored (blocked signals are
  // delivered even when ignored), so a script that runs it in the background with
  // SIGINT ignored keeps Ctrl-C to itself.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  struct sigaction inherited {};
  if (sigaction(SIGINT, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_IGN) {
    sigaddset(&signals, SIGINT);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::perror("hdbsim: signalfd");
    return 1;
  }

  SimState state(*fixture, log);
  Server server(state);
  if (!tls_cert.empty()) {
    if (moltrix::Status s = server.UseTls(tls_cert, tls_key); !s.ok()) {
      std::fprintf(stderr, "hdbsim: %s\n", s.message().c_str());
      return 2;
    }
  }
  if (moltrix::Status s = server.Listen(*address); !s.ok()) {
    std::fprintf(stderr, "hdbsim: %s\n", s.message().c_str());
    return 1;
  }
  ListenAddress bound = *address;
  bound.port = server.port();
  std::printf("listening on %s\n", bound.Text().c_str());
  std::fflush(stdout);
  server.Run(signal_fd);
  ::close(signal_fd);
  return 0;
}
