// What TLS to the database costs a metrics request: one request is what the metrics page
// does (Describe, then Collect: two scrape passes, each with its own connection and
// login, all twelve collectors on), against the simulator serving the realistic fixture,
// over plain TCP, over TLS with a full handshake every pass, and over TLS resuming the
// session of the pass before; then its parts: one handshake, one statement.
//
// cpu_ms_per_request is this process's CPU time (every thread; the simulator runs in a
// process of its own and does not count); the benchmark's time is the wall-clock
// latency of one request.
//
//   build/bench/scrape_tls_bench     (needs build/hdbsim and openssl)
//   MOLTRIX_BENCH_KEY=rsa build/bench/scrape_tls_bench   (RSA 2048 instead of P-256)
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "collector/collector.h"
#include "collector/exporter.h"
#include "hdb/db.h"
#include "hdb/tls.h"
#include "metrics/sinks.h"
#include "sim_process.h"

namespace {

using moltrix::collector::Exporter;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class CountingSink final : public moltrix::metrics::MetricSink {
 public:
  void Send(moltrix::metrics::Sample) override { n.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<long> n{0};
};

class CountingDescSink final : public moltrix::metrics::DescSink {
 public:
  void Send(const moltrix::metrics::Desc*) override { n.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<long> n{0};
};

// Two simulators for the whole run, one plain and one with TLS, and the certificates.
class Sims {
 public:
  Sims() {
    dir_ =
        std::filesystem::temp_directory_path() / ("scrape_tls_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const char* key = std::getenv("MOLTRIX_BENCH_KEY");
    const std::string make =
        std::string(key ? "MAKE_TLS_CERTS_KEY=" + std::string(key) + " " : "") + MAKE_TLS_CERTS +
        " " + dir_.string();
    if (std::system(make.c_str()) != 0) return;
    const std::string fixture = MOLTRIX_FIXTURE;
    plain_ = std::make_unique<moltrix::hdb::testing::SimProcess>(HDBSIM_BINARY, fixture,
                                                                 (dir_ / "plain.log").string());
    tls_ = std::make_unique<moltrix::hdb::testing::SimProcess>(
        HDBSIM_BINARY, fixture, (dir_ / "tls.log").string(),
        std::vector<std::string>{"--tls-cert", (dir_ / "server.pem").string(), "--tls-key",
                                 (dir_ / "server.key").string()});
  }
  ~Sims() {
    plain_.reset();
    tls_.reset();
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return plain_ && tls_ && plain_->port() > 0 && tls_->port() > 0; }

  moltrix::DatabaseConfig Config(bool tls) const {
    moltrix::DatabaseConfig c;
    c.Host = "127.0.0.1";
    c.Port = std::to_string(tls ? tls_->port() : plain_->port());
    c.User = "SYSTEM";
    c.Password = "Manager1";
    c.Timeout = "10";
    if (tls) {
      c.Tls.Enabled = true;
      c.Tls.CaFile = (dir_ / "ca.pem").string();
    }
    return c;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<moltrix::hdb::testing::SimProcess> plain_, tls_;
};

Sims& TheSims() {
  static Sims sims;
  return sims;
}

enum Mode { kPlain = 0, kTlsFull = 1, kTlsResumed = 2 };

void BM_MetricsRequest(benchmark::State& state) {
  Sims& sims = TheSims();
  if (!sims.ok()) {
    state.SkipWithError("simulators not available");
    return;
  }
  const auto mode = static_cast<Mode>(state.range(0));
  moltrix::hdb::SetTlsSessionReuse(mode == kTlsResumed);
  const moltrix::DatabaseConfig config = sims.Config(mode != kPlain);
  const auto& scrapers = moltrix::collector::Scrapers();
  // One request before timing: the login key cache and a first session are in place, as
  // on a running exporter.
  {
    CountingDescSink descs;
    CountingSink samples;
    auto e = Exporter::New(scrapers, config);
    e->Describe(descs);
    e->Collect(samples);
    // A pass that failed to connect leaves only the engine's few samples.
    if (samples.n.load() < 100) {
      state.SkipWithError("the scrape did not reach the database");
      return;
    }
  }
  double cpu = 0;
  long samples_seen = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    CountingDescSink descs;
    CountingSink samples;
    auto e = Exporter::New(scrapers, config);
    e->Describe(descs);
    e->Collect(samples);
    cpu += ProcessCpuSeconds() - start;
    samples_seen += samples.n.load();
  }
  state.counters["cpu_ms_per_request"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["samples_per_request"] =
      static_cast<double>(samples_seen) / static_cast<double>(state.iterations());
  moltrix::hdb::SetTlsSessionReuse(true);
}
BENCHMARK(BM_MetricsRequest)
    ->ArgName("plain0_tlsfull1_tlsresumed2")
    ->Arg(kPlain)
    ->Arg(kTlsFull)
    ->Arg(kTlsResumed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->UseRealTime();

// The handshake alone, on the calling thread: connect, TLS, and the protocol's
// initialization exchange (which also takes in the server's session tickets); argument
// 2 is the same without TLS, against the plain simulator.
void BM_Handshake(benchmark::State& state) {
  Sims& sims = TheSims();
  if (!sims.ok()) {
    state.SkipWithError("simulators not available");
    return;
  }
  const bool resume = state.range(0) == 1;
  const bool plain = state.range(0) == 2;
  moltrix::hdb::SetTlsSessionReuse(resume);
  const moltrix::DatabaseConfig config = sims.Config(!plain);
  moltrix::hdb::TlsParams params;
  params.enabled = true;
  params.root_ca_file = config.Tls.CaFile;
  auto client = moltrix::hdb::TlsClient::Create(params, config.Host, config.Port);
  if (!client.ok()) {
    state.SkipWithError(client.status().message().c_str());
    return;
  }
  const std::uint8_t init[] = {0xff, 0xff, 0xff, 0xff, 4, 20, 0, 4, 1, 0, 0, 1, 1, 1};
  std::uint8_t reply[8];
  double cpu = 0;
  long resumed = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    auto tcp = moltrix::hdb::TcpTransport::Dial(config.Host, config.Port, std::chrono::seconds(10));
    if (!tcp.ok()) {
      state.SkipWithError(tcp.status().message().c_str());
      return;
    }
    if (plain) {
      if (!(*tcp)->Write(init).ok() || !(*tcp)->ReadFull(reply).ok()) {
        state.SkipWithError("initialization failed");
        return;
      }
      tcp->reset();
      cpu += ThreadCpuSeconds() - start;
      continue;
    }
    auto tls = moltrix::hdb::TlsTransport::Handshake(std::move(*tcp), **client);
    if (!tls.ok() || !(*tls)->Write(init).ok() || !(*tls)->ReadFull(reply).ok()) {
      state.SkipWithError("handshake failed");
      return;
    }
    resumed += (*tls)->resumed() ? 1 : 0;
    tls->reset();
    cpu += ThreadCpuSeconds() - start;
  }
  state.counters["cpu_ms_per_handshake"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["resumed"] =
      static_cast<double>(resumed) / static_cast<double>(state.iterations());
  moltrix::hdb::SetTlsSessionReuse(true);
}
BENCHMARK(BM_Handshake)
    ->ArgName("full0_resumed1_plain2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(500)
    ->Repetitions(5)
    ->UseRealTime();

// One statement's round trips on an open connection (execute, fetch to the end, close),
// on the calling thread: what TLS adds to the records themselves. Argument 1: TLS.
void BM_Statement(benchmark::State& state) {
  Sims& sims = TheSims();
  if (!sims.ok()) {
    state.SkipWithError("simulators not available");
    return;
  }
  const moltrix::DatabaseConfig config = sims.Config(state.range(0) != 0);
  auto db = moltrix::hdb::Db::Open(moltrix::collector::BuildConnectionString(config));
  if (!db.ok() || !(*db)->Ping().ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  (*db)->SetMaxOpenConns(1);
  (*db)->SetMaxIdleConns(1);
  double cpu = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    auto rows = (*db)->Query("SELECT 1 FROM DUMMY");
    if (!rows.ok()) {
      state.SkipWithError(rows.status().message().c_str());
      return;
    }
    while (rows->Next()) {
    }
    (void)rows->Close();
    cpu += ThreadCpuSeconds() - start;
  }
  state.counters["cpu_us_per_statement"] = cpu * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Statement)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
