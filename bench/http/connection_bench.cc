// Cost of the HTTP layer itself, without any scrape: parsing requests, routing and
// writing answers for a keep-alive sequence, on an in-memory stream (no sockets), and
// a real round trip over loopback to the landing page.
#include <benchmark/benchmark.h>

#include <thread>

#include "fuzz/http/memory_stream.h"
#include "http/connection.h"
#include "http/landing.h"
#include "http/router.h"
#include "http/server.h"
#include "tests/http/client.h"

namespace {

using moltrix::http::Request;
using moltrix::http::Response;
using moltrix::http::Router;

Router MakeRouter(size_t metrics_bytes) {
  Router router;
  std::string body(metrics_bytes, 'm');
  router.Handle("/metrics", [body](const Request&) {
    Response response;
    response.headers.emplace_back("Content-Type",
                                  "text/plain; version=0.0.4; charset=utf-8; escaping=values");
    response.body = body;
    return response;
  });
  router.HandleOthers(moltrix::http::LandingHandler(moltrix::http::LandingPage()));
  return router;
}

// 100 keep-alive requests as a scraper sends them, served from memory.
void BM_ServeKeepAliveRequests(benchmark::State& state) {
  Router router = MakeRouter(static_cast<size_t>(state.range(0)));
  std::string input;
  for (int i = 0; i < 100; ++i) {
    input +=
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9460\r\nUser-Agent: Prometheus/2.42.0\r\n"
        "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
        "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.2\r\n"
        "Accept-Encoding: gzip\r\nX-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n";
  }
  auto handler = router.AsHandler();
  for (auto _ : state) {
    std::string output = moltrix::http::fuzzing::ServeFromMemory(input, handler);
    benchmark::DoNotOptimize(output.size());
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.SetBytesProcessed(state.iterations() * 100 * state.range(0));
}
BENCHMARK(BM_ServeKeepAliveRequests)->Arg(1 << 10)->Arg(256 << 10);

// One request over a kept-alive loopback connection to a running server.
void BM_LoopbackLandingPage(benchmark::State& state) {
  Router router = MakeRouter(1);
  auto server = moltrix::http::Server::Listen("127.0.0.1:0", router.AsHandler());
  if (!server.ok()) {
    state.SkipWithError(server.status().message().c_str());
    return;
  }
  std::thread serving([&] { (*server)->Serve().IgnoreError(); });
  {
    moltrix::http::testing::Client client((*server)->port());
    for (auto _ : state) {
      auto reply = client.Request("GET", "/");
      if (reply.status != 200) state.SkipWithError("request failed");
    }
  }
  (*server)->Stop();
  serving.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackLandingPage);

}  // namespace

BENCHMARK_MAIN();
