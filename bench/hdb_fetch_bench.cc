// Client-side cost of reading a large result from the simulator, and of a login with
// SCRAMPBKDF2SHA256 at 15000 rounds. CPU time is the client thread's own
// (CLOCK_THREAD_CPUTIME_ID), so the simulator's work in its own process does not count.
//
//   build/bench/hdb_fetch_bench     (needs build/hdbsim)
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "hdb/db.h"
#include "sim_process.h"

namespace {

using moltrix::hdb::Db;
using moltrix::hdb::NullableTextTarget;
using moltrix::hdb::NumberTarget;
using moltrix::hdb::Rows;
using moltrix::hdb::RowTarget;
using moltrix::hdb::TextTarget;

constexpr int kRows = 200000;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One simulator process for the whole run, serving a generated fixture.
class Sim {
 public:
  Sim() {
    dir_ = std::filesystem::temp_directory_path() / ("hdb_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({"hana" + std::to_string(i % 4), 30000 + i % 100, "indexserver",
                      107374182400LL + i, 5368709120LL + i, i * 0.25, i % 2 == 0,
                      "2026-12-22T13:45:07.5Z", i % 1000,
                      i % 10 == 0 ? nlohmann::json(nullptr) : nlohmann::json("ok")});
    }
    nlohmann::json columns = nlohmann::json::array();
    const char* names[] = {"HOST",  "PORT",   "SERVICE", "TOTAL", "USED",
                           "RATIO", "ACTIVE", "TS",      "N",     "NOTE"};
    const char* types[] = {"VARCHAR", "INTEGER", "NVARCHAR", "BIGINT",   "BIGINT",
                           "DOUBLE",  "BOOLEAN", "LONGDATE", "SMALLINT", "NVARCHAR"};
    for (int c = 0; c < 10; ++c) columns.push_back({{"name", names[c]}, {"type", types[c]}});
    nlohmann::json fixture = {
        {"users", {{{"name", "SYSTEM"}, {"password", "Manager1"}}}},
        {"auth", "SCRAMPBKDF2SHA256"},
        {"pbkdf2_rounds", 15000},
        {"statements", {{{"sql", "SELECT * FROM WIDE"}, {"columns", columns}, {"rows", rows}}}}};
    std::ofstream(dir_ / "fixture.json") << fixture.dump();
    log_ = (dir_ / "sim.log").string();

    process_ = std::make_unique<moltrix::hdb::testing::SimProcess>(
        HDBSIM_BINARY, (dir_ / "fixture.json").string(), log_);
  }
  ~Sim() {
    process_.reset();  // stops the simulator before its files go
    std::filesystem::remove_all(dir_);
  }
  std::string Dsn() const {
    return "hdb://SYSTEM:Manager1@127.0.0.1:" + std::to_string(port()) + "?timeout=60";
  }
  const std::string& log() const { return log_; }
  int port() const { return process_ ? process_->port() : 0; }

 private:
  std::filesystem::path dir_;
  std::string log_;
  std::unique_ptr<moltrix::hdb::testing::SimProcess> process_;
};

Sim& TheSim() {
  static Sim sim;
  return sim;
}

void BM_FetchRows(benchmark::State& state) {
  Sim& sim = TheSim();
  auto db = Db::Open(sim.Dsn());
  if (!db.ok() || sim.port() == 0) {
    state.SkipWithError("simulator not available");
    return;
  }
  (*db)->SetMaxOpenConns(1);
  (*db)->SetMaxIdleConns(1);
  if (!(*db)->Ping().ok()) {
    state.SkipWithError("ping failed");
    return;
  }
  TextTarget host, service, active, ts;
  NumberTarget port, total, used, ratio, n;
  NullableTextTarget note;
  const RowTarget targets[] = {&host,  &port,   &service, &total, &used,
                               &ratio, &active, &ts,      &n,     &note};
  double cpu = 0;
  std::int64_t rows_read = 0;
  const int fetches_before = moltrix::hdb::testing::CountEvents(sim.log(), "fetch");
  for (auto _ : state) {
    double start = ThreadCpuSeconds();
    auto rows = (*db)->Query("SELECT * FROM WIDE");
    if (!rows.ok()) {
      state.SkipWithError(rows.status().message().c_str());
      return;
    }
    while (rows->Next()) {
      if (!rows->Scan(targets).ok()) {
        state.SkipWithError("scan failed");
        return;
      }
      ++rows_read;
    }
    if (!rows->Err().ok() || !rows->Close().ok()) {
      state.SkipWithError("fetch failed");
      return;
    }
    cpu += ThreadCpuSeconds() - start;
  }
  const int fetches = moltrix::hdb::testing::CountEvents(sim.log(), "fetch") - fetches_before;
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows_read), benchmark::Counter::kIsRate);
  state.counters["client_cpu_us_per_row"] = cpu * 1e6 / static_cast<double>(rows_read);
  // Round trips per query: the execute plus its fetches.
  state.counters["rows_per_round_trip"] =
      static_cast<double>(rows_read) /
      static_cast<double>(fetches + static_cast<int>(state.iterations()));
}
BENCHMARK(BM_FetchRows)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_LoginPbkdf2(benchmark::State& state) {
  Sim& sim = TheSim();
  double cpu = 0;
  for (auto _ : state) {
    double start = ThreadCpuSeconds();
    auto db = Db::Open(sim.Dsn());
    if (!db.ok() || !(*db)->Ping().ok()) {
      state.SkipWithError("login failed");
      return;
    }
    cpu += ThreadCpuSeconds() - start;
  }
  state.counters["client_cpu_ms_per_login"] = cpu * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoginPbkdf2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
