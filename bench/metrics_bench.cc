// Gathering and exposition of one large metrics page: N constant gauge samples spread
// over 20 families with four labels each (host, port, service_name, path), shaped like a
// HANA landscape. Each full-path case makes a fresh registry, registers the collector
// (Describe), gathers (Collect into the 1000-sample queue, checks, sorting) and encodes
// the page in one format and coding; the Encode cases time the writer alone on an
// already gathered page. Reported: ns per sample, output bytes per second and the
// process's peak resident memory so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metrics/expfmt.h"
#include "metrics/metric.h"
#include "metrics/registry.h"
#include "metrics/sinks.h"

namespace moltrix::metrics {
namespace {

constexpr int kFamilies = 20;

struct Row {
  std::string labels[4];
  double value;
};

const char* const kServices[] = {"indexserver",  "nameserver",    "xsengine", "compileserver",
                                 "preprocessor", "webdispatcher", "diserver", "scriptserver",
                                 "docstore",     "dpserver"};

class PageCollector final : public Collector {
 public:
  explicit PageCollector(int n) : rows_(kFamilies) {
    for (int i = 0; i < kFamilies; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "hana_bench_family_%02d_bytes", i);
      descs_.push_back(std::make_unique<Desc>(
          name, "Synthetic gauge family for measuring gathering and encoding.",
          std::vector<std::string>{"host", "port", "service_name", "path"}));
    }
    for (int i = 0; i < n; ++i) {
      const int fam = i % kFamilies;
      const int k = i / kFamilies;  // position within the family: unique label sets there
      char host[64], path[64];
      std::snprintf(host, sizeof host, "hana-prod-%02d.db.example.internal", k % 64);
      std::snprintf(path, sizeof path, "/hana/data/HXE/mnt%05d/hdb%05d", k / 25600, k % 100000);
      const double v =
          static_cast<double>(static_cast<uint64_t>(i) * 2654435761ULL % 1000003) * 1024.5;
      rows_[fam].push_back(
          Row{{host, std::to_string(30003 + (k / 64) % 40 * 100), kServices[(k / 2560) % 10], path},
              v});
    }
  }

  void Describe(DescSink& sink) override {
    for (const auto& d : descs_) sink.Send(d.get());
  }

  void Collect(MetricSink& sink) override {
    for (int f = 0; f < kFamilies; ++f) {
      for (const Row& r : rows_[f]) {
        auto s = NewConstMetric(*descs_[f], ValueType::kGauge, r.value,
                                {r.labels[0], r.labels[1], r.labels[2], r.labels[3]});
        if (s.ok()) sink.Send(std::move(s).value());
      }
    }
  }

 private:
  std::vector<std::unique_ptr<Desc>> descs_;
  std::vector<std::vector<Row>> rows_;
};

PageCollector& Page(int n) {
  static std::map<int, std::unique_ptr<PageCollector>> pages;
  auto& p = pages[n];
  if (!p) p = std::make_unique<PageCollector>(n);
  return *p;
}

std::shared_ptr<Collector> Borrow(PageCollector& c) {
  return std::shared_ptr<Collector>(&c, [](Collector*) {});
}

Gathered GatherPage(PageCollector& c) {
  Registry r;
  if (!r.Register(Borrow(c)).ok()) std::abort();
  return r.Gather();
}

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void Report(benchmark::State& state, int n, size_t bytes) {
  // Inverted rate: seconds per sample; scaled to nanoseconds by counting 1e-9 per sample.
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(n) * 1e-9 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["out_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Gather(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PageCollector& page = Page(n);
  for (auto _ : state) {
    Gathered g = GatherPage(page);
    benchmark::DoNotOptimize(g.families.data());
  }
  Report(state, n, 0);
}

// Registration alone: Describe and the checks of its 20 descriptors.
void BM_Register(benchmark::State& state) {
  PageCollector& page = Page(1000);
  for (auto _ : state) {
    Registry r;
    if (!r.Register(Borrow(page)).ok()) std::abort();
  }
}

// The collector's own share: building the constant samples, without any gathering.
void BM_CollectOnly(benchmark::State& state) {
  struct Discard final : MetricSink {
    void Send(Sample s) override { benchmark::DoNotOptimize(s.value); }
  } sink;
  const int n = static_cast<int>(state.range(0));
  PageCollector& page = Page(n);
  for (auto _ : state) page.Collect(sink);
  Report(state, n, 0);
}

void BM_CollectOnThread(benchmark::State& state) {
  struct Keep final : MetricSink {
    std::vector<Sample> kept;
    void Send(Sample s) override { kept.push_back(std::move(s)); }
  };
  const int n = static_cast<int>(state.range(0));
  PageCollector& page = Page(n);
  for (auto _ : state) {
    Keep sink;
    std::thread t([&] { page.Collect(sink); });
    t.join();
  }
  Report(state, n, 0);
}
BENCHMARK(BM_CollectOnThread)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void FullPath(benchmark::State& state, FormatKind format, Encoding encoding) {
  const int n = static_cast<int>(state.range(0));
  PageCollector& page = Page(n);
  std::string body;
  for (auto _ : state) {
    Gathered g = GatherPage(page);
    if (!g.ok() || !Encode(g.families, format, encoding, body).ok()) std::abort();
    benchmark::DoNotOptimize(body.data());
  }
  Report(state, n, body.size());
}

void EncodeOnly(benchmark::State& state, FormatKind format, Encoding encoding) {
  const int n = static_cast<int>(state.range(0));
  const Gathered g = GatherPage(Page(n));
  std::string body;
  for (auto _ : state) {
    if (!Encode(g.families, format, encoding, body).ok()) std::abort();
    benchmark::DoNotOptimize(body.data());
  }
  Report(state, n, body.size());
}

#define PAGE_SIZES \
  ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(BM_Register)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CollectOnly) PAGE_SIZES;
BENCHMARK(BM_Gather) PAGE_SIZES;
BENCHMARK_CAPTURE(FullPath, text, FormatKind::kText, Encoding::kIdentity) PAGE_SIZES;
BENCHMARK_CAPTURE(FullPath, proto_delimited, FormatKind::kProtoDelimited, Encoding::kIdentity)
PAGE_SIZES;
BENCHMARK_CAPTURE(FullPath, text_gzip, FormatKind::kText, Encoding::kGzip) PAGE_SIZES;
BENCHMARK_CAPTURE(FullPath, text_zstd, FormatKind::kText, Encoding::kZstd) PAGE_SIZES;
BENCHMARK_CAPTURE(EncodeOnly, text, FormatKind::kText, Encoding::kIdentity) PAGE_SIZES;
BENCHMARK_CAPTURE(EncodeOnly, proto_delimited, FormatKind::kProtoDelimited, Encoding::kIdentity)
PAGE_SIZES;
BENCHMARK_CAPTURE(EncodeOnly, text_gzip, FormatKind::kText, Encoding::kGzip) PAGE_SIZES;
BENCHMARK_CAPTURE(EncodeOnly, text_zstd, FormatKind::kText, Encoding::kZstd) PAGE_SIZES;

}  // namespace
}  // namespace moltrix::metrics

BENCHMARK_MAIN();
