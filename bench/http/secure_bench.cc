// What HTTPS and basic authentication add to a request: the guard's check with a cached
// password, one uncached bcrypt check, and keep-alive round trips over loopback to a
// small page, plain HTTP against HTTPS with basic authentication. The loopback figures
// also report CPU time per request: the whole process's (client and server threads) and
// the server's share (the process's less the client thread's). The idle-connection
// figure is the server's heap growth per connection that has been served once and then
// waits (the clients run in a child process, so that only the server is measured).
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "http/server.h"
#include "http/web_guard.h"
#include "tests/http/client.h"
#include "tests/http/tls_fixture.h"

namespace {

using namespace moltrix::http;

std::string Hash(const std::string& password, unsigned long cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting);
  crypt_data data{};
  return crypt_rn(password.c_str(), setting, &data, sizeof data);
}

constexpr const char* kAuthorization =
    "Basic cHJvbWV0aGV1czpzY3JhcGUtc2VjcmV0";  // prometheus:scrape-secret

Request ScrapeRequest(bool with_credentials) {
  Request r;
  r.method = "GET";
  r.target = r.path = "/metrics";
  r.headers = {
      {"Host", "127.0.0.1:9460"}, {"User-Agent", "Prometheus/2.42.0"}, {"Accept-Encoding", "gzip"}};
  if (with_credentials) r.headers.emplace_back("Authorization", kAuthorization);
  return r;
}

std::shared_ptr<WebGuard> Guard(bool users, unsigned long cost = 10) {
  WebSettings s;
  s.source = "bench";
  if (users) s.users = {{"prometheus", Hash("scrape-secret", cost)}};
  return *WebGuard::Make(s);
}

// The guard's screening of one request: no users (the base line) and a user whose
// successful check is cached.
void BM_ScreenRequest(benchmark::State& state) {
  const bool users = state.range(0) != 0;
  std::shared_ptr<WebGuard> guard = Guard(users);
  const Request request = ScrapeRequest(users);
  std::vector<Header> extra;
  if (guard->Screen(request, extra)) state.SkipWithError("refused");  // fills the cache
  for (auto _ : state) {
    extra.clear();
    benchmark::DoNotOptimize(guard->Screen(request, extra));
  }
}
BENCHMARK(BM_ScreenRequest)->ArgName("users")->Arg(0)->Arg(1);

// One check that misses the cache: bcrypt at the given cost.
void BM_UncachedCheck(benchmark::State& state) {
  const std::string hash = Hash("scrape-secret", static_cast<unsigned long>(state.range(0)));
  for (auto _ : state) {
    PasswordCheck check({{"prometheus", hash}});  // a fresh, empty cache each time
    benchmark::DoNotOptimize(check.Verify("prometheus", "scrape-secret"));
  }
}
BENCHMARK(BM_UncachedCheck)->ArgName("cost")->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(5);

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Response SmallPage(const Request&) {
  Response r;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(512, 'm');
  return r;
}

// Keep-alive requests from `make_client()`'s connection while `server` serves.
template <class MakeClient, class Send>
void RoundTrips(benchmark::State& state, Server& server, MakeClient make_client, Send send) {
  std::thread serving([&] { server.Serve().IgnoreError(); });
  {
    auto client = make_client();
    const double cpu_before = ProcessCpuSeconds();
    const double client_before = ThreadCpuSeconds();
    for (auto _ : state) {
      if (send(client).status != 200) {
        state.SkipWithError("request failed");
        break;
      }
    }
    const double cpu = ProcessCpuSeconds() - cpu_before;
    const double client_cpu = ThreadCpuSeconds() - client_before;
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["process_cpu_us_per_request"] = benchmark::Counter(cpu * 1e6 / n);
    // Everything but the client's own thread: the server's share.
    state.counters["server_cpu_us_per_request"] = benchmark::Counter((cpu - client_cpu) * 1e6 / n);
  }
  server.Stop();
  serving.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_LoopbackPlain(benchmark::State& state) {
  auto server = Server::Listen("127.0.0.1:0", SmallPage);
  if (!server.ok()) return state.SkipWithError(server.status().message().c_str());
  const uint16_t port = (*server)->port();
  RoundTrips(
      state, **server, [port] { return std::make_unique<testing::Client>(port); },
      [](auto& c) { return c->Request("GET", "/metrics"); });
}
BENCHMARK(BM_LoopbackPlain)->UseRealTime();

void BM_LoopbackHttpsBasicAuth(benchmark::State& state) {
  static testing::Certificates certs;
  if (!certs.ok()) return state.SkipWithError("openssl could not make certificates");
  WebSettings s;
  s.source = "bench";
  s.tls.emplace();
  s.tls->cert_file = certs("server.crt");
  s.tls->key_file = certs("server.key");
  s.users = {{"prometheus", Hash("scrape-secret", 10)}};
  std::shared_ptr<WebGuard> guard = *WebGuard::Make(s);
  ServerOptions options;
  options.tls = [guard] { return guard->tls(); };
  auto server = Server::Listen("127.0.0.1:0", guard->Guard(SmallPage), options);
  if (!server.ok()) return state.SkipWithError(server.status().message().c_str());
  const uint16_t port = (*server)->port();
  const std::string header = std::string("Authorization: ") + kAuthorization + "\r\n";
  RoundTrips(
      state, **server,
      [&] {
        return std::make_unique<testing::TlsClient>(
            port, testing::TlsClientOptions{certs("ca.crt"), "", "", 0});
      },
      [&](auto& c) { return c->Request("/metrics", header); });
}
BENCHMARK(BM_LoopbackHttpsBasicAuth)->UseRealTime();

size_t HeapInUse() { return mallinfo2().uordblks; }

// Heap bytes the server holds per idle connection, plain or TLS (state.range(0)).
void BM_IdleConnectionHeap(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  constexpr int kConnections = 200;
  static testing::Certificates certs;
  if (!certs.ok()) return state.SkipWithError("openssl could not make certificates");
  WebSettings s;
  s.source = "bench";
  s.tls.emplace();
  s.tls->cert_file = certs("server.crt");
  s.tls->key_file = certs("server.key");
  std::shared_ptr<WebGuard> guard = *WebGuard::Make(s);
  for (auto _ : state) {
    ServerOptions options;
    if (tls) options.tls = [guard] { return guard->tls(); };
    auto server = Server::Listen("127.0.0.1:0", SmallPage, options);
    if (!server.ok()) return state.SkipWithError(server.status().message().c_str());
    const uint16_t port = (*server)->port();
    int go[2], ready[2];
    if (::pipe(go) != 0 || ::pipe(ready) != 0) return state.SkipWithError("pipe");
    const pid_t child = ::fork();
    if (child == 0) {  // the clients: connect, one request each, then wait idle
      char byte;
      if (::read(go[0], &byte, 1) != 1) ::_exit(1);
      std::vector<std::unique_ptr<testing::Client>> plain;
      std::vector<std::unique_ptr<testing::TlsClient>> secure;
      for (int i = 0; i < kConnections; ++i) {
        if (tls) {
          secure.push_back(std::make_unique<testing::TlsClient>(
              port, testing::TlsClientOptions{certs("ca.crt"), "", "", 0}));
          if (secure.back()->Request("/").status != 200) ::_exit(2);
        } else {
          plain.push_back(std::make_unique<testing::Client>(port));
          if (plain.back()->Request("GET", "/").status != 200) ::_exit(2);
        }
      }
      [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
      [[maybe_unused]] ssize_t r = ::read(go[0], &byte, 1);  // until the parent is done
      ::_exit(0);
    }
    std::thread serving([&] { (*server)->Serve().IgnoreError(); });
    // A first connection warms the server's one-off allocations (threads, pools).
    if (tls) {
      testing::TlsClient(port, testing::TlsClientOptions{certs("ca.crt"), "", "", 0}).Request("/");
    } else {
      testing::Client(port).Request("GET", "/");
    }
    malloc_trim(0);
    const size_t before = HeapInUse();
    [[maybe_unused]] ssize_t w = ::write(go[1], "g", 1);
    pollfd p{ready[0], POLLIN, 0};
    const bool served = ::poll(&p, 1, 60000) == 1;
    const size_t after = HeapInUse();
    w = ::write(go[1], "d", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    (*server)->Stop();
    serving.join();
    for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
    if (!served) return state.SkipWithError("the clients did not finish");
    state.counters["heap_bytes_per_idle_connection"] =
        benchmark::Counter(static_cast<double>(after - before) / kConnections);
  }
}
BENCHMARK(BM_IdleConnectionHeap)->ArgName("tls")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
