/*
 * Checks the process metrics, first against a fake proc tree in the temporary directory, then
 * against the running test process. SetUp writes a complete tree for pid 4242, a test damages or
 * replaces files in it, and Collect reads it through a new ProcessCollector into a map keyed by
 * metric name. A broken source must remove its own samples and leave the others. One test goes on
 * through Registry and Encode to check the printed numbers.
 */
#include "metrics/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "metrics/expfmt.h"
#include "metrics/registry.h"

namespace moltrix::metrics {
namespace {

namespace fs = std::filesystem;

class Capture final : public MetricSink {
 public:
  // A name sent twice would overwrite itself, so the map's size counts distinct names, not
  // samples.
  void Send(Sample s) override { got[s.desc->fq_name()] = s.value; }
  std::map<std::string, double> got;
};

class DescCapture final : public DescSink {
 public:
  void Send(const Desc* d) override { names.push_back(d->fq_name()); }
  std::vector<std::string> names;
};

// The command name holds a space and parentheses, so the fields after it can only be counted from
// the last ")"; splitting at blanks or at the first ")" would shift every later field.
constexpr char kStat[] =
    "4242 (my (odd) name) S 1 4242 4242 0 -1 4194560 1000 0 0 0 250 150 0 0 20 0 9 0 "
    "360000 104857600 2560 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
// The limit names contain spaces, so a line cannot simply be split into words and read by index.
// The soft limit is the one expected: 1024, not 524288.
constexpr char kLimits[] =
    "Limit                     Soft Limit           Hard Limit           Units     \n"
    "Max cpu time              unlimited            unlimited            seconds   \n"
    "Max open files            1024                 524288               files     \n"
    "Max address space         unlimited            unlimited            bytes     \n";
// Each section is a line of names followed by a line of values with the same prefix, paired by
// position: InOctets is the second name under IpExt, so its value is 123456.
constexpr char kNetstat[] =
    "TcpExt: SyncookiesSent SyncookiesRecv\n"
    "TcpExt: 0 0\n"
    "IpExt: InNoRoutes InOctets OutOctets\n"
    "IpExt: 0 123456 654321\n";

class FakeProc : public ::testing::Test {
 public:
  void SetUp() override {
    // The real pid keeps test processes running at the same time out of each other's trees.
    root_ = fs::temp_directory_path() / ("moltrix-proc-" + std::to_string(::getpid()));
    // Clears what an aborted run left behind, and lets a test call SetUp again to undo damage.
    fs::remove_all(root_);
    Write("4242/stat", kStat);
    Write("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n");
    Write("4242/limits", kLimits);
    Write("4242/net/netstat", kNetstat);
    // The gap before 7 shows that entries are counted: the expected result is 4, not one derived
    // from the highest number.
    for (const char* fd : {"0", "1", "2", "7"}) Write(std::string("4242/fd/") + fd, "");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // collector reads it. An existing file is replaced.
    std::ofstream(p) << text;
  }

  std::map<std::string, double> Collect() {
    ProcessCollector c(4242, root_.string());
    Capture sink;
    c.Collect(sink);
    return sink.got;
  }

  fs::path root_;
};

TEST_F(FakeProc, AllNineFromAFullTree) {
  const auto got = Collect();
  // CPU time is (250 + 150) / 100 = 4 seconds, and the start time is btime plus 360000 / 100, so
  // 1700000000 + 3600; both assume 100 clock ticks per second. Resident memory is given in pages,
  // hence the factor from sysconf.
  const std::map<std::string, double> want = {
      {"process_cpu_seconds_total", 4.0},
      {"process_virtual_memory_bytes", 104857600},
      {"process_resident_memory_bytes", 2560.0 * static_cast<double>(::sysconf(_SC_PAGESIZE))},
      {"process_start_time_seconds", 1700003600},
      {"process_open_fds", 4},
      {"process_max_fds", 1024},
      {"process_virtual_memory_max_bytes", 18446744073709551615.0},
      {"process_network_receive_bytes_total", 123456},
      {"process_network_transmit_bytes_total", 654321},
  };
  EXPECT_EQ(got, want);
}

TEST_F(FakeProc, EachBrokenSourceLeavesOutOnlyItsSamples) {
  const std::set<std::string> stat3 = {"process_cpu_seconds_total", "process_virtual_memory_bytes",
                                       "process_resident_memory_bytes"};
  struct Case {
    const char* what;
    std::function<void(FakeProc&)> damage;
    std::set<std::string> missing;
  } cases[] = {
      {"no stat",
       [](FakeProc& f) { fs::remove(f.root_ / "4242/stat"); },
       {"process_cpu_seconds_total", "process_virtual_memory_bytes",
        "process_resident_memory_bytes", "process_start_time_seconds"}},
      {"short stat",
       [](FakeProc& f) { f.Write("4242/stat", "4242 (x) S 1 2 3\n"); },
       {"process_cpu_seconds_total", "process_virtual_memory_bytes",
        "process_resident_memory_bytes", "process_start_time_seconds"}},
      {"no /proc/stat",
       [](FakeProc& f) { fs::remove(f.root_ / "stat"); },
       {"process_start_time_seconds"}},
      {"no btime",
       [](FakeProc& f) { f.Write("stat", "cpu 1 2 3\n"); },
       {"process_start_time_seconds"}},
      {"no fd dir", [](FakeProc& f) { fs::remove_all(f.root_ / "4242/fd"); }, {"process_open_fds"}},
      {"no limits",
       [](FakeProc& f) { fs::remove(f.root_ / "4242/limits"); },
       {"process_max_fds", "process_virtual_memory_max_bytes"}},
      {"bad limit",
       [](FakeProc& f) {
         // The second limit is readable, yet both samples are expected to be missing: one bad
         // value discards the whole file.
         f.Write("4242/limits",
                 "Limit  Soft\nMax open files  lots  lots  files\n"
                 "Max address space  1  1  bytes\n");
       },
       {"process_max_fds", "process_virtual_memory_max_bytes"}},
      {"no netstat",
       [](FakeProc& f) { fs::remove(f.root_ / "4242/net/netstat"); },
       {"process_network_receive_bytes_total", "process_network_transmit_bytes_total"}},
      {"bad netstat",
       [](FakeProc& f) { f.Write("4242/net/netstat", "IpExt: InOctets\nIpExt: x\n"); },
       {"process_network_receive_bytes_total", "process_network_transmit_bytes_total"}},
  };
  for (const auto& c : cases) {
    // Restores the full tree, so that damage from one case does not reach the next.
    SetUp();
    c.damage(*this);
    const auto got = Collect();
    // Together with the loop below this proves that exactly the listed samples are gone; "no
    // limits", for example, must leave 9 - 2 = 7.
    EXPECT_EQ(got.size(), 9 - c.missing.size()) << c.what;
    for (const auto& m : c.missing) EXPECT_EQ(got.count(m), 0u) << c.what << ": " << m;
  }
}

TEST_F(FakeProc, NetstatWithoutIpExtCountsZero) {
  // A readable file without the IpExt section yields zeros, whereas a missing or malformed file
  // yields no samples.
  Write("4242/net/netstat", "TcpExt: A B\nTcpExt: 1 2\n");
  const auto got = Collect();
  EXPECT_EQ(got.at("process_network_receive_bytes_total"), 0);
  EXPECT_EQ(got.at("process_network_transmit_bytes_total"), 0);
}

TEST_F(FakeProc, NothingWithoutTheProcessOrTheRoot) {
  // The root's own stat file remains, but btime alone is not enough for a start time.
  fs::remove_all(root_ / "4242");
  EXPECT_TRUE(Collect().empty());
  ProcessCollector nowhere(4242, (root_ / "missing").string());
  Capture sink;
  nowhere.Collect(sink);
  EXPECT_TRUE(sink.got.empty());
}

TEST_F(FakeProc, UnlimitedIsWrittenAsTheLargestUnsigned) {
  Write("4242/limits",
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max open files            unlimited            unlimited            files     \n"
        "Max address space         unlimited            unlimited            bytes     \n");
  auto c = std::make_shared<ProcessCollector>(4242, root_.string());
  Registry r;
  ASSERT_TRUE(r.Register(c).ok());
  Gathered g = r.Gather();
  std::string body;
  ASSERT_TRUE(Encode(g.families, FormatKind::kText, Encoding::kIdentity, body).ok());
  // The leading newline ties the match to the start of a line, past the comment lines. The largest
  // 64-bit unsigned value has no exact double and rounds up to 2^64, which prints as
  // 1.8446744073709552e+19.
  EXPECT_NE(body.find("\nprocess_max_fds 1.8446744073709552e+19\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\nprocess_virtual_memory_max_bytes 1.8446744073709552e+19\n"),
            std::string::npos);
}

TEST(ProcessReal, ThisProcess) {
  ProcessCollector c;
  DescCapture descs;
  c.Describe(descs);
  // Describe names seven metrics while Collect sends nine: the two network totals are collected
  // without being described.
  EXPECT_EQ(descs.names,
            (std::vector<std::string>{"process_cpu_seconds_total", "process_virtual_memory_bytes",
                                      "process_resident_memory_bytes", "process_start_time_seconds",
                                      "process_open_fds", "process_max_fds",
                                      "process_virtual_memory_max_bytes"}));
  Capture sink;
  c.Collect(sink);
  ASSERT_EQ(sink.got.size(), 9u);
  EXPECT_GT(sink.got["process_resident_memory_bytes"], 1 << 20);
  EXPECT_GT(sink.got["process_virtual_memory_bytes"], sink.got["process_resident_memory_bytes"]);
  EXPECT_GE(sink.got["process_open_fds"], 3);
  EXPECT_GE(sink.got["process_max_fds"], sink.got["process_open_fds"]);
  const double now = static_cast<double>(std::time(nullptr));
  // The extra second allows for rounding, as std::time gives whole seconds.
  EXPECT_LE(sink.got["process_start_time_seconds"], now + 1);
  // Assumes that the test binary has been running for less than an hour.
  EXPECT_GT(sink.got["process_start_time_seconds"], now - 3600);
}

}  // namespace
}  // namespace moltrix::metrics
