// Cost of one log entry from message to the bytes handed to the writer, in both line
// forms, and of quoting a value.
#include <benchmark/benchmark.h>

#include "log/log.h"
#include "log/value.h"

namespace {

using moltrix::Status;
namespace logging = moltrix::logging;

logging::Output NullOutput(bool terminal) {
  logging::Output o;
  o.write = [](std::string_view entry) {
    benchmark::DoNotOptimize(entry.data());
    return Status::Ok();
  };
  o.is_terminal = [terminal] { return terminal; };
  return o;
}

void BM_ErrorEntry(benchmark::State& state) {
  logging::Logger logger(NullOutput(state.range(0) != 0));
  const Status err = Status::Error(
      "sql: Scan error on column index 2, name \"USED_SIZE\": converting NULL to float64 is "
      "unsupported");
  for (auto _ : state) {
    logging::Entry(logger).Error("Error scraping for collect.sys_m_disks:", err);
  }
}
BENCHMARK(BM_ErrorEntry)->Arg(0)->Arg(1)->ArgName("terminal");

void BM_DroppedEntry(benchmark::State& state) {
  logging::Logger logger(NullOutput(false));
  for (auto _ : state) logging::Entry(logger).Logf(logging::Level::kDebug, "skipped %d", 1);
}
BENCHMARK(BM_DroppedEntry);

void BM_Quote(benchmark::State& state) {
  const std::string text =
      "listen tcp :9460: bind: address already in use \xe2\x80\x94 caf\xc3\xa9\t\"x\"";
  std::string out;
  for (auto _ : state) {
    out.clear();
    logging::AppendValue(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Quote);

}  // namespace

BENCHMARK_MAIN();
