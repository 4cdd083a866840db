// The scrape pass, as one metrics request runs it: Describe (pass one), then Collect
// (pass two), against the simulator with tests/fixtures/scrape_pass.json.
#include "collector/exporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "collector/engine_metrics.h"
#include "fault_proxy.h"
#include "log/log.h"
#include "metrics/registry.h"
#include "scrape_cases.h"
#include "simulator.h"
#include "stderr_capture.h"
#include "support/ports.h"

namespace moltrix::testing {
namespace {

using nlohmann::json;

class CountingDescSink final : public metrics::DescSink {
 public:
  void Send(const metrics::Desc* desc) override {
    std::lock_guard lock(mu_);
    names.insert(desc->fq_name());
    ++count;
  }
  std::mutex mu_;
  std::set<std::string> names;
  int count = 0;
};

json BaseFixture() {
  std::ifstream in(FixtureDir() + "/scrape_pass.json");
  return json::parse(in);
}

json& Statement(json& fixture, std::string_view sql) {
  for (json& s : fixture["statements"]) {
    if (s["sql"] == sql) return s;
  }
  fixture["statements"].push_back({{"sql", sql}});
  return fixture["statements"].back();
}

// A loopback port on which nothing listens, held for the whole test program.
int ClosedPort() {
  static const moltrix::testing::ClosedPort port;
  return port.port();
}

struct Request {
  std::vector<std::string> samples;  // sorted; duration values written as D
  std::set<std::string> described;
  int descriptors_relayed = 0;
  std::string log;
};

Request RunRequest(collector::Exporter& exporter) {
  Request r;
  StderrCapture capture;
  CountingDescSink described;
  exporter.Describe(described);
  RecordingSink sink;
  exporter.Collect(sink);
  r.log = capture.Text();
  r.described = described.names;
  r.descriptors_relayed = described.count;
  for (const metrics::Sample& s : sink.Samples()) {
    std::string line = SampleText(s);
    if (s.desc == &collector::ScrapeDuration().desc) {
      EXPECT_GE(s.value, 0);
      line = line.substr(0, line.rfind(' ')) + " D";
    }
    r.samples.push_back(line);
  }
  std::sort(r.samples.begin(), r.samples.end());
  return r;
}

std::vector<const collector::Scraper*> Enabled(std::initializer_list<std::string_view> names) {
  std::vector<const collector::Scraper*> list;
  for (std::string_view n : names) list.push_back(&ScraperNamed(n));
  return list;
}

const char* const kUp1 = "gauge hana_up 1";
const char* const kUp0 = "gauge hana_up 0";
const char* const kInfo =
    "gauge hana_info{sid=\"HXE\",db_name=\"HXE\",db_version=\"2.00.045.00.1575639312\"} 1";
const char* const kConnection =
    "gauge moltrix_collector_duration_seconds{collector=\"connection\"} D";
const char* const kDisksDuration =
    "gauge moltrix_collector_duration_seconds{collector=\"collect.sys_m_disks\"} D";
const char* const kConfigDuration =
    "gauge moltrix_collector_duration_seconds{collector=\"collect.system_config\"} D";
const char* const kDisksTotal =
    "gauge hana_sys_m_disks_total_size{host=\"hana1\",path=\"/hana/data\",usage_type=\"DATA\"} 100";
const char* const kDisksUsed =
    "gauge hana_sys_m_disks_used_size{host=\"hana1\",path=\"/hana/data\",usage_type=\"DATA\"} 40";
const char* const kLogMode = "gauge hana_system_config_log_mode 0";
const char* const kTotal2 = "counter moltrix_scrapes_total 2";
const char* const kError0 = "gauge moltrix_last_scrape_error 0";
const char* const kError1 = "gauge moltrix_last_scrape_error 1";

struct LogWant {
  std::string prefix;
  int count;
  std::string level = "error";
};

struct PassCase {
  std::string name;
  std::function<void(json&)> fixture;                // changes to the base fixture
  std::function<void(DatabaseConfig&, int)> config;  // changes to the settings (port given)
  std::vector<std::string> samples;
  std::vector<LogWant> errors;  // every error entry of the request (and some warnings)
};

TEST(ScrapePass, Outcomes) {
  const std::string info_sql(collector::kInfoQuery);
  const std::string disks_sql(QueryOf("sys_m_disks"));
  const std::vector<PassCase> cases = {
      {"both passes succeed",
       nullptr,
       nullptr,
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed, kInfo, kLogMode,
        kUp1, kError0, kTotal2},
       {}},
      {"empty timeout: opening fails, nothing but the self-metrics",
       nullptr,
       [](DatabaseConfig& c, int) { c.Timeout = ""; },
       {kError1, kTotal2},
       {{"Error opening connection to database: failed to parse timeout: ", 2}}},
      {"timeout 1.5: the same, with the text in the message",
       nullptr,
       [](DatabaseConfig& c, int) { c.Timeout = "1.5"; },
       {kError1, kTotal2},
       {{"Error opening connection to database: failed to parse timeout: 1.5", 2}}},
      {"timeout 0 and -5 mean no limit",
       nullptr,
       [](DatabaseConfig& c, int) { c.Timeout = "-5"; },
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed, kInfo, kLogMode,
        kUp1, kError0, kTotal2},
       {}},
      {"database unreachable: hana_up 0 and no info, no duration",
       nullptr,
       [](DatabaseConfig& c, int) { c.Port = std::to_string(ClosedPort()); },
       {kUp0, kError1, kTotal2},
       {{"Error pinging hana: ", 2}}},
      {"wrong password: the login is refused at the ping",
       nullptr,
       [](DatabaseConfig& c, int) { c.Password = "wrong-Secret-7"; },
       {kUp0, kError1, kTotal2},
       {{"Error pinging hana: ", 2}}},
      {"a password with @:/?#% reaches the login unchanged",
       nullptr,
       [](DatabaseConfig& c, int) {
         c.User = "MONITOR";
         c.Password = "p@:/?#%w";
       },
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed, kInfo, kLogMode,
        kUp1, kError0, kTotal2},
       {}},
      {"an empty host means the local machine",
       nullptr,
       [](DatabaseConfig& c, int) { c.Host = ""; },
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed, kInfo, kLogMode,
        kUp1, kError0, kTotal2},
       {}},
      {"information query refused: hana_up 0",
       [&](json& f) {
         Statement(f, info_sql) = {{"sql", info_sql},
                                   {"error", {{"code", 259}, {"message", "invalid table name"}}}};
       },
       nullptr,
       {kUp0, kError1, kTotal2},
       {{"Error up query hana: SQL Error 259 - invalid table name", 2}}},
      {"information query without rows: empty labels",
       [&](json& f) { Statement(f, info_sql)["rows"] = json::array(); },
       nullptr,
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed,
        "gauge hana_info{sid=\"\",db_name=\"\",db_version=\"\"} 1", kLogMode, kUp1, kError0,
        kTotal2},
       {}},
      {"two information rows: the second one's values",
       [&](json& f) {
         Statement(f, info_sql)["rows"].push_back({"HX2", "TENANT", "2.00.059"});
       },
       nullptr,
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed,
        "gauge hana_info{sid=\"HX2\",db_name=\"TENANT\",db_version=\"2.00.059\"} 1", kLogMode, kUp1,
        kError0, kTotal2},
       {}},
      {"a database name that is not UTF-8: no hana_info, a warning, the pass goes on",
       [&](json& f) {
         Statement(f, info_sql)["columns"][1]["type"] = "VARBINARY";
         Statement(f, info_sql)["rows"] = {{"HXE", "ff", "2.00"}};
       },
       nullptr,
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed, kLogMode, kUp1,
        kError0, kTotal2},
       {{"Dropping a sample of hana_info: label value \"\\xff\" is not valid UTF-8", 2,
         "warning"}}},
      {"an unreadable information row fails the pass after hana_up 1",
       [&](json& f) {
         Statement(f, info_sql)["rows"] = {{"HXE", nullptr, "2.00"}};
       },
       nullptr,
       {kUp1, kError1, kTotal2},
       {{"Error up query hana: sql: Scan error on column index 1, name \"DB_NAME\": ", 2}}},
      {"a failed fetch of the information rows is the same",
       [&](json& f) {
         Statement(f, info_sql)["rows"] = {{"A", "B", "C"}, {"D", "E", "F"}};
         Statement(f, info_sql)["fetch_error_after"] = 1;
       },
       nullptr,
       {kUp1, kError1, kTotal2},
       {{"Error up query hana: SQL Error 139", 2}}},
      {"a collector failing in both passes: counted twice, the others go on",
       [&](json& f) {
         Statement(f, disks_sql) = {
             {"sql", disks_sql}, {"error", {{"code", 258}, {"message", "insufficient privilege"}}}};
       },
       nullptr,
       {kConfigDuration, kDisksDuration, kConnection, kInfo, kLogMode, kUp1, kError1,
        "counter moltrix_scrape_errors_total{collector=\"collect.sys_m_disks\"} 2", kTotal2},
       {{"Error scraping for collect.sys_m_disks: SQL Error 258 - insufficient privilege", 2}}},
      {"a collector failing in the first pass only",
       [&](json& f) {
         Statement(f, disks_sql)["error"] = {{"code", 258}, {"message", "insufficient privilege"}};
         Statement(f, disks_sql)["error_times"] = 1;
       },
       nullptr,
       {kConfigDuration, kDisksDuration, kConnection, kDisksTotal, kDisksUsed, kInfo, kLogMode,
        kUp1, kError1, "counter moltrix_scrape_errors_total{collector=\"collect.sys_m_disks\"} 1",
        kTotal2},
       {{"Error scraping for collect.sys_m_disks: SQL Error 258 - insufficient privilege", 1}}},
  };

  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    json fixture = BaseFixture();
    if (c.fixture) c.fixture(fixture);
    std::string error;
    auto sim = Simulator::Start(fixture.dump(), &error);
    ASSERT_NE(sim, nullptr) << error;
    DatabaseConfig config = sim->Config(kUser, kPassword);
    if (c.config) c.config(config, sim->port());

    auto exporter = collector::Exporter::New(Enabled({"sys_m_disks", "system_config"}), config);
    const Request r = RunRequest(*exporter);

    std::vector<std::string> want = c.samples;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(r.samples, want);
    int expected_errors = 0;
    for (const LogWant& w : c.errors) {
      EXPECT_EQ(CountEntries(r.log, w.level, w.prefix), w.count) << w.prefix << "\n" << r.log;
      if (w.level == "error") expected_errors += w.count;
    }
    EXPECT_EQ(CountEntries(r.log, "error", ""), expected_errors) << r.log;
    EXPECT_EQ(r.log.find(config.Password), config.Password.empty() ? 0 : std::string::npos);
  }
}

TEST(ScrapePass, DescribeRelaysTheFirstPassAndEachRequestConnectsTwice) {
  std::string error;
  auto sim = Simulator::Start(BaseFixture().dump(), &error);
  ASSERT_NE(sim, nullptr) << error;
  auto exporter = collector::Exporter::New(Enabled({"sys_m_disks", "system_config"}),
                                           sim->Config(kUser, kPassword));
  const Request r = RunRequest(*exporter);
  EXPECT_EQ(r.described,
            (std::set<std::string>{"hana_up", "hana_info", "moltrix_collector_duration_seconds",
                                   "hana_sys_m_disks_total_size", "hana_sys_m_disks_used_size",
                                   "hana_system_config_log_mode", "moltrix_scrapes_total",
                                   "moltrix_last_scrape_error"}));
  EXPECT_EQ(r.descriptors_relayed, static_cast<int>(r.described.size()));  // each once

  const std::vector<std::string> log = sim->LogLines();
  auto count = [&](const std::string& line) { return std::count(log.begin(), log.end(), line); };
  EXPECT_EQ(count("connect"), 2);
  EXPECT_EQ(sim->CountWhenAtLeast("disconnect", 2), 2);
  EXPECT_EQ(count("execute " + std::string(collector::kInfoQuery)), 2);
  EXPECT_EQ(count("execute " + std::string(QueryOf("sys_m_disks"))), 2);
  EXPECT_EQ(count("execute " + std::string(QueryOf("system_config"))), 2);
}

TEST(ScrapePass, NoCollectorEnabledStillConnectsAndReports) {
  std::string error;
  auto sim = Simulator::Start(BaseFixture().dump(), &error);
  ASSERT_NE(sim, nullptr) << error;
  auto exporter = collector::Exporter::New({}, sim->Config(kUser, kPassword));
  const Request r = RunRequest(*exporter);
  std::vector<std::string> want = {kConnection, kInfo, kUp1, kError0, kTotal2};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(r.samples, want);
  const std::vector<std::string> log = sim->LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "connect"), 2);
  EXPECT_EQ(sim->CountWhenAtLeast("disconnect", 2), 2);
}

// A database that never answers the close of the disks result set: the collector's rows
// were read, so it does not fail, but the stalled close shows at debug level, and the
// connection it leaves with unknown framing is not used again.
TEST(ScrapePass, AStalledCloseIsLoggedAtDebugAndTheConnectionIsReplaced) {
  std::string error;
  auto sim = Simulator::Start(BaseFixture().dump(), &error);
  ASSERT_NE(sim, nullptr) << error;
  auto rule = hdbfault::ParseRule("closeresultset#1~M_DISKS:stall");
  ASSERT_TRUE(rule.ok());
  hdbfault::FaultProxy proxy("127.0.0.1", sim->port(), {*rule});
  ASSERT_TRUE(proxy.Start().ok());
  DatabaseConfig config = sim->Config(kUser, kPassword);
  config.Port = std::to_string(proxy.port());
  config.Timeout = "1";

  logging::SetLevel(logging::Level::kDebug);
  auto exporter = collector::Exporter::New(Enabled({"sys_m_disks", "system_config"}), config);
  const Request r = RunRequest(*exporter);
  logging::SetLevel(logging::Level::kInfo);

  std::vector<std::string> want = {kConfigDuration, kDisksDuration, kConnection, kDisksTotal,
                                   kDisksUsed,      kInfo,          kLogMode,    kUp1,
                                   kError0,         kTotal2};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(r.samples, want);
  EXPECT_EQ(CountEntries(r.log, "error", ""), 0) << r.log;
  EXPECT_EQ(CountEntries(r.log, "debug",
                         "Error closing result set for collect.sys_m_disks: read tcp 127.0.0.1:" +
                             std::to_string(proxy.port()) + ": i/o timeout"),
            1)
      << r.log;
  EXPECT_EQ(proxy.spoiled(), 1);
  // One connection per pass, and one more for the statement after the stalled close
  // when system_config ran after the disks in that pass.
  EXPECT_GE(proxy.connections(), 2);
  EXPECT_LE(proxy.connections(), 3);
}

// Every catalogue collector at once on the one connection, with every query answered.
TEST(ScrapePass, AllCollectorsShareOneConnection) {
  std::string error;
  auto sim = Simulator::StartFile(FixtureDir() + "/realistic.json", &error);
  ASSERT_NE(sim, nullptr) << error;
  auto exporter = collector::Exporter::New(collector::Scrapers(), sim->Config(kUser, kPassword));
  const Request r = RunRequest(*exporter);
  EXPECT_EQ(CountEntries(r.log, "error", ""), 0) << r.log;
  EXPECT_EQ(std::count(r.samples.begin(), r.samples.end(), kError0), 1);
  std::set<std::string> durations;
  for (const std::string& s : r.samples) {
    if (s.starts_with("gauge moltrix_collector_duration_seconds")) durations.insert(s);
  }
  EXPECT_EQ(durations.size(), 13u);
  const std::vector<std::string> log = sim->LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "connect"), 2);
}

// Two rows with the same labels: the gathering refuses the second sample, which the
// metrics page turns into its failure page.
TEST(ScrapePass, DuplicateRowsFailTheGathering) {
  json fixture = BaseFixture();
  Statement(fixture, QueryOf("sys_m_disks"))["rows"].push_back(
      {"hana1", "/hana/data", "DATA", 1, 1});
  std::string error;
  auto sim = Simulator::Start(fixture.dump(), &error);
  ASSERT_NE(sim, nullptr) << error;
  metrics::Registry registry;
  ASSERT_TRUE(registry
                  .Register(collector::Exporter::New(Enabled({"sys_m_disks"}),
                                                     sim->Config(kUser, kPassword)))
                  .ok());
  const metrics::Gathered gathered = registry.Gather();
  ASSERT_FALSE(gathered.ok());
  EXPECT_NE(gathered.ErrorText().find("hana_sys_m_disks_total_size"), std::string::npos)
      << gathered.ErrorText();
  EXPECT_NE(gathered.ErrorText().find("was collected before with the same name and label values"),
            std::string::npos)
      << gathered.ErrorText();
}

}  // namespace
}  // namespace moltrix::testing
