/*
 * Runs a real server on a loopback port and checks what a scrape of "/metrics" returns: format,
 * compression and behaviour on errors. A test picks a list of samples and passes it to Serve,
 * whose factory wraps it in a FakeCollector for the metrics handler. Requests then go through the
 * blocking test client, and compressed bodies are unpacked here before they are compared. For
 * gathering errors the expected text comes from running the same samples through the registries
 * directly. TearDown stops the server and joins its thread while the fixture is still whole.
 */
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <mutex>
#include <thread>

#include "http/landing.h"
#include "http/metrics_handler.h"
#include "http/router.h"
#include "http/server.h"
#include "metrics/registry.h"
#include "tests/http/client.h"

namespace moltrix::http {
namespace {

using testing::Client;
using testing::Reply;

// The sample lists below hold pointers to these descriptors, so they must outlive the collectors
// built from the lists.
const metrics::Desc kA("test_a", "A test gauge.", {"x"});
const metrics::Desc kB("test_b", "A test counter.", {});
const metrics::Desc kDup("test_dup", "Written twice.", {"a"});
const metrics::Desc kDup2("test_dup2", "Also written twice.", {});
// The space makes the name invalid, which is found when the collector is registered, before any
// sample is taken.
const metrics::Desc kBad("bad name", "Not a valid name.", {});

// Emits a fixed list of samples; describes the descriptors of those samples.
class FakeCollector : public metrics::Collector {
 public:
  // One sample to emit; `labels` holds the values in the order of the label names in `desc`, so kA
  // takes one value and kB none.
  struct Item {
    const metrics::Desc* desc;
    metrics::ValueType type;
    double value;
    std::vector<std::string> labels;
  };
  explicit FakeCollector(std::vector<Item> items) : items_(std::move(items)) {}

  // Sends one descriptor per item, so a list with duplicate samples also describes the same
  // descriptor twice. Registration has to accept that for the duplicate tests to get as far as
  // gathering.
  void Describe(metrics::DescSink& sink) override {
    for (const Item& item : items_) sink.Send(item.desc);
  }
  void Collect(metrics::MetricSink& sink) override {
    for (const Item& item : items_) {
      metrics::Sample s;
      s.desc = item.desc;
      s.type = item.type;
      s.value = item.value;
      s.label_values = item.labels;
      sink.Send(std::move(s));
    }
  }

 private:
  // Constant after construction, so Describe and Collect read it without a lock.
  const std::vector<Item> items_;
};

using Items = std::vector<FakeCollector::Item>;
// One gauge with a label and one counter without; kTextSeries is their text form.
const Items kGood = {{&kA, metrics::ValueType::kGauge, 1, {"1"}},
                     {&kB, metrics::ValueType::kCounter, 2.5, {}}};
// Same descriptor and same label value, with only the sample value different. This registers
// without error and fails when gathered.
const Items kOneDuplicate = {{&kDup, metrics::ValueType::kGauge, 1, {"x"}},
                             {&kDup, metrics::ValueType::kGauge, 2, {"x"}}};
// Two separate collisions, one with a label and one without, so that gathering reports two errors.
const Items kTwoDuplicates = {{&kDup, metrics::ValueType::kGauge, 1, {"x"}},
                              {&kDup, metrics::ValueType::kGauge, 2, {"x"}},
                              {&kDup2, metrics::ValueType::kGauge, 1, {}},
                              {&kDup2, metrics::ValueType::kGauge, 2, {}}};
const Items kRefused = {{&kBad, metrics::ValueType::kGauge, 1, {}}};

// A server whose metrics page asks for a collector emitting the `items_` of the test.
class MetricsPageTest : public ::testing::Test {
 protected:
  // Starts the server for this test; call it once, before Get. The samples and routes are in place
  // before the serving thread starts, so handlers see them without a lock.
  void Serve(const Items& items) {
    items_ = items;
    MetricsPageOptions options;
    // Builds a new collector from a copy of `items_`. The lambda holds `this`, so the server must
    // be stopped before the fixture goes away.
    options.factory = [this] { return std::make_shared<FakeCollector>(items_); };
    router_.Handle("/metrics", MetricsHandler(std::move(options)));
    router_.HandleOthers(LandingHandler(LandingPage()));
    ServerOptions server_options;
    // Called from the server's threads while the test may be reading `diagnostics_`, hence the
    // lock.
    server_options.diagnostic = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      diagnostics_ += line;
      diagnostics_ += '\n';
    };
    // Port 0 lets the system choose a free port, which Get reads back through port().
    auto server = Server::Listen("127.0.0.1:0", router_.AsHandler(), std::move(server_options));
    ASSERT_TRUE(server.ok()) << server.status().message();
    server_ = std::move(*server);
    serving_ = std::thread([this] { server_->Serve().IgnoreError(); });
  }

  // Stop comes first because it is what makes Serve return; joining before it would wait forever.
  // Both checks cover a test in which Serve did not get as far as starting the thread.
  void TearDown() override {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  // Opens a new connection for each call, so no state is carried from one request to the next.
  Reply Get(const std::string& extra_headers = "", const std::string& method = "GET") {
    Client client(server_->port());
    return client.Request(method, "/metrics", extra_headers);
  }

  // The error text that gathering the process registry and a registry holding this
  // collector gives, found without the HTTP layer.
  static std::string GatherError(const Items& items) {
    metrics::Registry registry;
    EXPECT_TRUE(registry.Register(std::make_shared<FakeCollector>(items)).ok());
    // The order matters: the process registry is first and the test's registry second, which is
    // why the expected errors begin with "[from Gatherer #2]".
    metrics::Registry* const gatherers[] = {&metrics::DefaultRegistry(), &registry};
    return metrics::GatherAll(gatherers).ErrorText();
  }

  Items items_;
  Router router_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  // Guards `diagnostics_`.
  std::mutex mu_;
  std::string diagnostics_;
};

std::string Gunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper and refuse a bare zlib stream.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  // Runs until inflate returns something other than Z_OK. That is Z_STREAM_END for a whole stream;
  // input that is cut short gives an error code instead, so the loop still ends and the check
  // below fails.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // `avail_out` is the space left over, so the difference is what this round produced.
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

std::string Unzstd(const std::string& in) {
  ZSTD_DStream* d = ZSTD_createDStream();
  ZSTD_initDStream(d);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::string out;
  char buf[16384];
  // Starts above zero so that the loop is entered, and so that empty input fails the check for a
  // complete frame.
  size_t rc = 1;
  while (input.pos < input.size && rc != 0) {
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    rc = ZSTD_decompressStream(d, &output, &input);
    EXPECT_FALSE(ZSTD_isError(rc));
    // EXPECT_FALSE records the failure but does not leave the loop.
    if (ZSTD_isError(rc)) break;
    out.append(buf, output.pos);
  }
  EXPECT_EQ(rc, 0u);  // the frame is complete
  ZSTD_freeDStream(d);
  return out;
}

// Searched for as one run inside the page, because the process metrics are on the same page.
const char kTextSeries[] =
    "# HELP test_a A test gauge.\n# TYPE test_a gauge\ntest_a{x=\"1\"} 1\n"
    "# HELP test_b A test counter.\n# TYPE test_b counter\ntest_b 2.5\n";

// The higher q wins, so protobuf at 0.7 beats text at 0.3. No Accept header, or one asking for
// OpenMetrics, gives the plain text format. The escaping parameter is echoed when asked for and is
// "values" otherwise.
TEST_F(MetricsPageTest, NegotiatedFormats) {
  Serve(kGood);
  const std::string proto =
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily";
  struct Case {
    std::string accept;
    std::string content_type;
  } cases[] = {
      {"", "text/plain; version=0.0.4; charset=utf-8; escaping=values"},
      {"text/plain;version=0.0.4;escaping=underscores",
       "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {"application/"
       "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.7,"
       "text/plain;version=0.0.4;q=0.3",
       proto + "; encoding=delimited; escaping=values"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       proto + "; encoding=text; escaping=values"},
      {"application/"
       "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
       proto + "; encoding=compact-text; escaping=values"},
      {"application/openmetrics-text;version=1.0.0",
       "text/plain; version=0.0.4; charset=utf-8; escaping=values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    // An empty entry sends no Accept header at all, rather than one with an empty value.
    Reply reply = Get(c.accept.empty() ? "" : "Accept: " + c.accept + "\r\n");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], c.content_type);
    EXPECT_EQ(reply.headers.count("content-encoding"), 0u);
    // Names are stored as plain bytes in the binary protobuf form too, so this search works for
    // each format in the table.
    EXPECT_NE(reply.body.find("test_a"), std::string::npos);
    if (c.content_type.rfind("text/plain", 0) == 0) {
      EXPECT_NE(reply.body.find(kTextSeries), std::string::npos) << reply.body;
      EXPECT_NE(reply.body.find("\n# TYPE process_"), std::string::npos);  // the process metrics
    }
  }
}

// With equal weights gzip is taken; "gzip;q=0.5, zstd" gives zstd, whose missing q counts as 1. A
// bare "*", a q of 0 or an unsupported coding leaves the body uncompressed.
TEST_F(MetricsPageTest, NegotiatedCodings) {
  Serve(kGood);
  struct Case {
    const char* accept_encoding;
    const char* coding;  // "" for none
  } cases[] = {
      {"gzip", "gzip"},
      {"gzip, zstd", "gzip"},
      {"zstd", "zstd"},
      {"gzip;q=0.5, zstd", "zstd"},
      {"*", ""},
      {"gzip;q=0", ""},
      {"br", ""},
      // Two header lines count as one list.
      {"br\r\nAccept-Encoding: zstd", "zstd"},
      {"gzip;q=0.5\r\nAccept-Encoding: zstd", "zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept_encoding);
    // The text goes into the request unchanged, so a table entry with a line break in it becomes
    // two header lines.
    Reply reply = Get(std::string("Accept-Encoding: ") + c.accept_encoding + "\r\n");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    std::string coding = c.coding;
    std::string body = reply.body;
    if (coding.empty()) {
      EXPECT_EQ(reply.headers.count("content-encoding"), 0u);
    } else {
      EXPECT_EQ(reply.headers["content-encoding"], coding);
      body = coding == "gzip" ? Gunzip(reply.body) : Unzstd(reply.body);
    }
    EXPECT_NE(body.find(kTextSeries), std::string::npos);
  }
}

TEST_F(MetricsPageTest, GatheringErrorGivesTheFailurePage) {
  Serve(kOneDuplicate);
  const std::string error = GatherError(kOneDuplicate);
  // Searching backwards from position 0 can match only at the start, which makes this a test for a
  // prefix.
  EXPECT_EQ(error.rfind("[from Gatherer #2] collected metric \"test_dup\" {", 0), 0u) << error;
  EXPECT_NE(error.find("} was collected before with the same name and label values"),
            std::string::npos);
  // The second request asks for gzip and protobuf, yet the failure page must still be plain,
  // uncompressed text.
  for (const char* extra : {"",
                            "Accept-Encoding: gzip\r\nAccept: application/vnd.google.protobuf;"
                            "proto=io.prometheus.client.MetricFamily;encoding=delimited\r\n"}) {
    Reply reply = Get(extra);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(reply.headers.count("content-encoding"), 0u);
    EXPECT_EQ(reply.body, "An error has occurred while serving metrics:\n\n" + error + "\n");
  }
}

// With more than one error the text begins with a count and lists them; a single error stands
// without the count, as the test before this one shows.
TEST_F(MetricsPageTest, SeveralErrorsAreCounted) {
  Serve(kTwoDuplicates);
  Reply reply = Get();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.rfind("An error has occurred while serving metrics:\n\n"
                             "2 error(s) occurred:\n* [from Gatherer #2] collected metric",
                             0),
            0u)
      << reply.body;
  EXPECT_EQ(reply.body, "An error has occurred while serving metrics:\n\n" +
                            GatherError(kTwoDuplicates) + "\n");
}

// A refused registration differs from a gathering error: the client gets no response at all, and
// the reason goes to the diagnostic log together with the client's address.
TEST_F(MetricsPageTest, RefusedRegistrationClosesWithoutAnswer) {
  Serve(kRefused);
  Client client(server_->port());
  ASSERT_TRUE(client.Send("GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_FALSE(client.Read().ok);
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_NE(diagnostics_.find("127.0.0.1:"), std::string::npos) << diagnostics_;
  EXPECT_NE(diagnostics_.find("descriptor Desc{fqName: \"bad name\""), std::string::npos)
      << diagnostics_;
  // The landing page is still served.
  Client other(server_->port());
  EXPECT_EQ(other.Request("GET", "/").status, 200);
}

}  // namespace
}  // namespace moltrix::http
