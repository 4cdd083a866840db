// The real exporter against the simulator, scraped over HTTP on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "collector/collector.h"
#include "metrics/metric.h"
#include "scrape_support.h"
#include "simulator.h"
#include "support/temp_dir.h"
#include "tools/metricsdoc/metrics_doc.h"

namespace moltrix::e2e {
namespace {

using testing::Simulator;

// A file that cannot be read gives an empty string and no test failure of its own; it shows in
// what the caller does with the text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Parsed afresh on each call, so a test may alter its copy without touching the others. A missing
// or malformed fixture throws here.
nlohmann::json RealisticFixture() {
  return nlohmann::json::parse(ReadFile(testing::FixtureDir() + "/realistic.json"));
}

// Puts a statement into the one-line form looked for in the simulator's log, where a line break
// inside the SQL would otherwise split the entry.
std::string EscapedForLog(std::string sql) {
  std::string out;
  for (char c : sql) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps the order of the page, on which a test below relies. In "# TYPE hana_up gauge" the name
// starts at 7 and the next blank is at 14, so 14 - 7 = 7 characters are taken.
std::vector<std::string> FamilyNames(const std::string& exposition) {
  std::vector<std::string> names;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# TYPE ")) names.push_back(line.substr(7, line.find(' ', 7) - 7));
  }
  return names;
}

// Members are destroyed in reverse order, so the exporter ends before the simulator it is
// connected to. Keep `sim` first.
struct Running {
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Exporter> exporter;
};

// ASSERT macros cannot be used in a function that returns a value, so failures are recorded with
// EXPECT and the result may be incomplete. Testing `exporter` is enough for callers: it stays null
// when the simulator did not start either.
Running StartBoth(const nlohmann::json& fixture, const std::vector<std::string>& args) {
  Running r;
  std::string error;
  r.sim = Simulator::Start(fixture.dump(), &error);
  EXPECT_NE(r.sim, nullptr) << error;
  if (!r.sim) return r;
  r.exporter = Exporter::Start(r.sim->Config("SYSTEM", "Manager1"), args, &error);
  EXPECT_NE(r.exporter, nullptr) << error;
  return r;
}

TEST(ScrapeEndToEnd, WholePageMatchesTheGoldenFileAndPromtoolAcceptsIt) {
  Running r = StartBoth(RealisticFixture(), {});
  ASSERT_TRUE(r.exporter);
  const HttpResponse response = HttpGet(r.exporter->port(), "/metrics");
  ASSERT_EQ(response.status, 200) << response.body;
  const auto type = response.headers.find("content-type");
  ASSERT_NE(type, response.headers.end());
  EXPECT_TRUE(type->second.starts_with("text/plain; version=0.0.4")) << type->second;

  std::string error;
  const std::string normalized = NormalizeExposition(response.body, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(normalized, ReadGolden("realistic.txt", normalized));
  EXPECT_EQ(r.exporter->Log().find("level=error"), std::string::npos) << r.exporter->Log();

  // One request: two connections, each of the thirteen queries sent twice.
  const std::vector<std::string> log = r.sim->LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "connect"), 2);
  const auto fixture = RealisticFixture();
  for (const auto& statement : fixture["statements"]) {
    const std::string line = "execute " + EscapedForLog(statement["sql"]);
    // Exactly two, so a query left out on one connection and a query repeated on one both fail.
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 2) << line;
  }

  char path[] = "/tmp/moltrix-e2e-page-XXXXXX";
  // mkstemp replaces the X's in `path` with the name it chose, so `path` has to be a writable
  // array and is valid for the command below only after this call.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, response.body.data(), response.body.size()),
            static_cast<ssize_t>(response.body.size()));
  close(fd);
  // The error stream is redirected after the output stream, so both land in the .out file.
  const std::string command =
      std::string(MOLTRIX_PROMTOOL) + " check metrics < " + path + " > " + path + ".out 2>&1";
  const int status = std::system(command.c_str());
  // The output is read and both files are removed before the checks, so a page that promtool
  // rejects leaves nothing behind in /tmp.
  const std::string promtool_output = ReadFile(std::string(path) + ".out");
  unlink(path);
  unlink((std::string(path) + ".out").c_str());
  // promtool's exit status 3 reports lint advice only (names the families must keep);
  // anything it could not parse would be status 1.
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))
      << promtool_output;
  EXPECT_EQ(promtool_output.find("error while linting"), std::string::npos) << promtool_output;
}

TEST(ScrapeEndToEnd, OverTlsWithThePasswordFromAFileThePageIsTheSame) {
  const testing::TempDir temp("e2e-tls");  // removed with its files on every way out
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  const std::string make = std::string(MAKE_TLS_CERTS) + " " + dir;
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // The temporary stream is closed at the end of this statement, so the password file is complete
  // before the exporter starts.
  std::ofstream(dir + "/pass") << "Manager1\n";

  std::string error;
  auto sim =
      Simulator::Start(RealisticFixture().dump(), &error,
                       {"--tls-cert", dir + "/server.pem", "--tls-key", dir + "/server.key"});
  ASSERT_NE(sim, nullptr) << error;
  // The configuration carries an empty password, and with PASS_FILE given Start leaves PASS out,
  // so the file is the one source of the password.
  auto exporter = Exporter::Start(sim->Config("SYSTEM", ""), {}, &error,
                                  {"TLS_CA_FILE=" + dir + "/ca.pem", "TLS_SERVER_NAME=localhost",
                                   "PASS_FILE=" + dir + "/pass"});
  ASSERT_NE(exporter, nullptr) << error;
  const HttpResponse response = HttpGet(exporter->port(), "/metrics");
  ASSERT_EQ(response.status, 200) << response.body;
  const std::string normalized = NormalizeExposition(response.body, &error);
  EXPECT_EQ(error, "");
  // Compared with the same golden file as the plain connection: neither TLS nor the source of the
  // password may show on the page.
  EXPECT_EQ(normalized, ReadGolden("realistic.txt", normalized));
  EXPECT_EQ(exporter->Log().find("level=error"), std::string::npos) << exporter->Log();
  const std::vector<std::string> log = sim->LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "login SYSTEM ok"), 2);

  // A CA file that goes missing fails the next pass before any connection.
  std::filesystem::remove(dir + "/ca.pem");
  // Sent to the exporter that has just served a good page, which shows that the CA file is needed
  // again for a later scrape and not just at start-up.
  const HttpResponse failed = HttpGet(exporter->port(), "/metrics");
  // The message stands in quotes in the log, so the quotes around the path are expected with a
  // backslash before each.
  EXPECT_TRUE(exporter->AwaitLog("msg=\"Error opening connection to database: CA file \\\"" + dir +
                                 "/ca.pem\\\": open: no such file or directory\""))
      << exporter->Log();
  // The failure still gives a page, with the error flag set on it.
  EXPECT_NE(failed.body.find("moltrix_last_scrape_error 1"), std::string::npos) << failed.body;
  const std::vector<std::string> after = sim->LogLines();
  // The count covers the whole run: two from the first scrape and none added by the failed one.
  EXPECT_EQ(std::count(after.begin(), after.end(), "connect"), 2);
}

// The kind of every family, as the page's TYPE lines give it.
std::map<std::string, std::string> PageKinds(const std::string& exposition) {
  std::map<std::string, std::string> kinds;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("# TYPE ")) continue;
    const std::size_t blank = line.find(' ', 7);
    // For "# TYPE hana_up gauge" the key is hana_up and the rest of the line, gauge, is the kind.
    kinds[line.substr(7, blank - 7)] = line.substr(blank + 1);
  }
  return kinds;
}

// The kind of every family, as the reference's tables give it ("| `name` | kind | ...").
std::map<std::string, std::string> ReferenceKinds(const std::string& markdown) {
  std::map<std::string, std::string> kinds;
  // The backticks and the anchor keep table headings, separator rows and running text out. The
  // name pattern takes lower-case letters and underscores; a family with a digit in its name would
  // not be picked up and the comparison with `listed` would fail, so widen the pattern when adding
  // one.
  static const std::regex row(R"(^\| `([a-z_]+)` \| ([a-z]+) \|)");
  std::istringstream lines(markdown);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) kinds[m[1]] = m[2];
  }
  return kinds;
}

TEST(ScrapeEndToEnd, PageReferenceAndDescriptorsAgreeOnEveryKind) {
  Running r = StartBoth(RealisticFixture(), {});
  ASSERT_TRUE(r.exporter);
  const HttpResponse response = HttpGet(r.exporter->port(), "/metrics");
  ASSERT_EQ(response.status, 200) << response.body;
  const auto page = PageKinds(response.body);
  const auto reference =
      ReferenceKinds(ReadFile(std::string(MOLTRIX_SOURCE_DIR) + "/docs/metrics.md"));
  // What the code itself declares: the collectors' descriptors plus the process families. Both the
  // reference and the page are measured against it.
  std::map<std::string, std::string> listed;
  for (const collector::DescriptorInfo& d : collector::AllDescriptors()) {
    listed[d.desc->fq_name()] = d.type == metrics::ValueType::kCounter ? "counter" : "gauge";
  }
  for (const auto& p : metricsdoc::ProcessFamilies()) listed[std::string(p.name)] = p.type;

  // Comparing whole maps reports a missing family, a surplus one and a wrong kind alike.
  EXPECT_EQ(reference, listed) << "docs/metrics.md is not what build/metricsdoc writes";
  for (const auto& [family, kind] : page) {
    SCOPED_TRACE(family);
    // Has to stop the test, because listed[family] below would insert an empty entry for an
    // unknown name, which the last loop would then take for a listed family.
    ASSERT_TRUE(listed.contains(family)) << "served but not listed";
    EXPECT_EQ(kind, listed[family]);
  }
  // The page of a healthy database shows every listed family but the error counter,
  // which has a series only once a collector has failed.
  for (const auto& [family, kind] : listed) {
    if (family == "moltrix_scrape_errors_total") continue;
    EXPECT_TRUE(page.contains(family)) << "listed but not served: " << family;
  }
}

TEST(ScrapeEndToEnd, DelimitedProtobufPageMatchesTheGoldenFile) {
  Running r = StartBoth(RealisticFixture(), {});
  ASSERT_TRUE(r.exporter);
  // The request names no escaping scheme, yet the content type expected below states one: the
  // server adds it by itself.
  const HttpResponse response =
      HttpGet(r.exporter->port(), "/metrics",
              {"Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
               "encoding=delimited"});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.headers.at("content-type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=values");
  std::string error;
  const std::string normalized = NormalizeDelimitedPage(response.body, &error);
  EXPECT_EQ(error, "");
  // A golden file of its own, since the normalized protobuf page is in protocol-buffer text form
  // and shows durations as 0 instead of "<seconds>".
  EXPECT_EQ(normalized, ReadGolden("realistic.delimited.txt", normalized));
}

TEST(ScrapeEndToEnd, SwitchedOffCollectorsSendNoQueryAndWriteNoFamily) {
  Running r = StartBoth(RealisticFixture(), {"--no-collect.sys_m_disks"});
  ASSERT_TRUE(r.exporter);
  const HttpResponse response = HttpGet(r.exporter->port(), "/metrics");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body.find("hana_sys_m_disks_"), std::string::npos);
  // The duration series names its collector in a label, so a collector that is switched off must
  // leave no trace there either.
  EXPECT_EQ(response.body.find("collect.sys_m_disks"), std::string::npos);
  // Guards against a page that passes the two checks above because it lacks the collectors'
  // families altogether.
  EXPECT_NE(response.body.find("hana_sys_m_shared_memory_used_size"), std::string::npos);
  const std::vector<std::string> log = r.sim->LogLines();
  // The statement has no line breaks or tabs, so it is looked up in the log without EscapedForLog.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "execute SELECT HOST,PATH,USAGE_TYPE,TOTAL_SIZE,USED_SIZE FROM SYS.M_DISKS"),
            0);
}

TEST(ScrapeEndToEnd, AllCollectorsOffLeavesTheEngineFamilies) {
  std::vector<std::string> args;
  // The switches are built from the registered collectors, so a newly added one is turned off here
  // without a change to the test.
  for (const collector::Scraper* s : collector::Scrapers()) {
    args.push_back("--no-collect." + std::string(s->Name()));
  }
  Running r = StartBoth(RealisticFixture(), args);
  ASSERT_TRUE(r.exporter);
  const HttpResponse response = HttpGet(r.exporter->port(), "/metrics");
  ASSERT_EQ(response.status, 200) << response.body;
  std::vector<std::string> families = FamilyNames(response.body);
  families.erase(std::remove_if(families.begin(), families.end(),
                                [](const std::string& n) { return n.starts_with("process_"); }),
                 families.end());
  // Comparing vectors checks the order too: the families have to come sorted by name.
  EXPECT_EQ(families,
            (std::vector<std::string>{"hana_info", "hana_up", "moltrix_collector_duration_seconds",
                                      "moltrix_last_scrape_error", "moltrix_scrapes_total"}));
  // Opening the connection is timed under a label of its own and does not depend on any of the
  // switches.
  EXPECT_NE(response.body.find("moltrix_collector_duration_seconds{collector=\"connection\"}"),
            std::string::npos);
  const std::vector<std::string> log = r.sim->LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "connect"), 2);
  // `log` is a copy taken earlier and could lack a disconnect logged after the page was served, so
  // the simulator is asked again.
  EXPECT_EQ(r.sim->CountWhenAtLeast("disconnect", 2), 2);
}

TEST(ScrapeEndToEnd, DuplicateRowsGiveTheFailurePage) {
  nlohmann::json fixture = RealisticFixture();
  for (auto& s : fixture["statements"]) {
    if (s["sql"] == "SELECT HOST,PATH,USAGE_TYPE,TOTAL_SIZE,USED_SIZE FROM SYS.M_DISKS") {
      // A second row with the same values gives two samples with the same name and labels. If the
      // statement's text changes in the fixture, no row is added and the expected status 500 fails
      // to appear.
      s["rows"].push_back(s["rows"][0]);
    }
  }
  Running r = StartBoth(fixture, {});
  ASSERT_TRUE(r.exporter);
  HttpResponse response = HttpGet(r.exporter->port(), "/metrics");
  // One repeated sample costs the whole page; it is neither dropped quietly nor served twice.
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers["content-type"], "text/plain; charset=utf-8");
  // The body is compared as it came: NormalizeExposition would report an error for a page without
  // process metrics.
  EXPECT_EQ(response.body, ReadGolden("duplicate_rows.500.txt", response.body));
}

}  // namespace
}  // namespace moltrix::e2e
