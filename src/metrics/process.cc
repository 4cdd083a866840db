/*
 * Reads a process's figures from a proc file tree and sends them as samples. Collect reads the
 * files anew on each call and hands their text to small parsers, which return nothing when the
 * text does not have the expected shape. A missing or unreadable source therefore leaves out its
 * own samples and does not stop the others. Samples and descriptions point at descriptors held in
 * the collector, so it must outlive their use.
 */
#include "metrics/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace moltrix::metrics {
namespace {

constexpr double kUserHz = 100;  // the kernel's fixed clock-tick unit for /proc
// The file system type that statfs reports for a mounted Linux procfs.
constexpr long kProcSuperMagic = 0x9fa0;

// Reads to the end of the stream rather than asking for a size first, since files under /proc
// commonly report size 0. An empty file gives an empty string, not nullopt.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// Splits at runs of blanks, tabs and newlines without producing empty words. The words are views
// into `s`, whose text must stay alive while they are used.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

template <typename T>
std::optional<T> ParseInt(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "12kB" is refused, as are values out of range for T and a
  // minus sign for unsigned types.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseNumber(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct StatFields {
  uint64_t utime, stime, starttime, vsize;
  int64_t rss;
};

std::optional<StatFields> ParseStat(std::string_view text) {
  // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Cutting after the last parenthesis keeps the command out of the words: "7 (a) b) S 1" leaves
  // "S 1".
  const auto w = Words(text.substr(close + 1));
  // Field 3 (state) is w[0]; utime 14, stime 15, starttime 22, vsize 23, rss 24.
  if (w.size() < 22) return std::nullopt;
  // Field n is at index n - 3, because the pid and the command were cut off: utime, field 14, is
  // w[11].
  auto utime = ParseInt<uint64_t>(w[11]);
  auto stime = ParseInt<uint64_t>(w[12]);
  auto start = ParseInt<uint64_t>(w[19]);
  auto vsize = ParseInt<uint64_t>(w[20]);
  auto rss = ParseInt<int64_t>(w[21]);
  if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
  return StatFields{*utime, *stime, *start, *vsize, *rss};
}

std::optional<uint64_t> BootTime(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    const auto w = Words(text.substr(i, end - i));
    // The first two-word btime line decides; if its number is unreadable, the result is nullopt
    // and no later line is tried.
    if (w.size() == 2 && w[0] == "btime") return ParseInt<uint64_t>(w[1]);
    i = end + 1;
  }
  return std::nullopt;
}

std::optional<double> OpenFds(const std::string& dir, bool real_proc) {
  if (real_proc) {
    // Newer kernels report the number of open descriptors as the directory's size.
    struct stat st {};
    // A size of 0 says nothing about the count, so such a directory is counted entry by entry
    // below. Outside a real procfs a directory's size is no descriptor count, hence the flag.
    if (::stat(dir.c_str(), &st) == 0 && st.st_size > 0) return static_cast<double>(st.st_size);
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  double n = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // The directory's entries for itself and its parent are not descriptors.
    if (name != "." && name != "..") ++n;
  }
  ::closedir(d);
  return n;
}

// The soft limit of one line of /proc/[pid]/limits: columns are separated by two or
// more blanks; "unlimited" is the largest 64-bit unsigned number.
std::optional<double> SoftLimit(std::string_view text, std::string_view name) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    i = end + 1;
    // Names contain single blanks, so the first double blank ends the name. "Max open files  1024
    // 4096  files" gives the name "Max open files" and the soft limit 1024; the hard limit is not
    // used.
    const size_t gap = line.find("  ");
    if (gap == std::string_view::npos || line.substr(0, gap) != name) continue;
    const auto w = Words(line.substr(gap));
    if (w.empty()) return std::nullopt;
    // As a double this rounds up to 2^64, 18446744073709551616.
    if (w[0] == "unlimited") return static_cast<double>(std::numeric_limits<uint64_t>::max());
    auto v = ParseInt<uint64_t>(w[0]);
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
  }
  return std::nullopt;
}

struct Traffic {
  double in = 0, out = 0;
};

// /proc/[pid]/net/netstat: pairs of lines "Section: names..." and "Section: values...".
std::optional<Traffic> ParseNetstat(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) lines.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  // Names and values come in pairs, so an odd number of non-empty lines means the text cannot be
  // paired up.
  if (lines.size() % 2 != 0) return std::nullopt;
  Traffic t;
  for (size_t k = 0; k < lines.size(); k += 2) {
    const auto names = Words(lines[k]);
    const auto values = Words(lines[k + 1]);
    // Both lines must start with the same section and have equally many words, since values are
    // matched to names by position.
    if (names.empty() || names.size() != values.size() || names[0] != values[0]) {
      return std::nullopt;
    }
    for (size_t j = 1; j < names.size(); ++j) {
      auto v = ParseNumber(values[j]);
      // One unreadable value in any section discards the whole result, not just that entry.
      if (!v) return std::nullopt;
      // "IpExt: InOctets OutOctets" over "IpExt: 100 200" gives in = 100 and out = 200; a name
      // that is absent leaves its total at 0.
      if (names[0] == "IpExt:" && names[j] == "InOctets") t.in = *v;
      if (names[0] == "IpExt:" && names[j] == "OutOctets") t.out = *v;
    }
  }
  return t;
}

}  // namespace

ProcessCollector::ProcessCollector() : ProcessCollector(static_cast<int>(::getpid()), "/proc") {}

// The root is a parameter so that a tree other than /proc can be read; Collect expects a directory
// named after the pid in it.
ProcessCollector::ProcessCollector(int pid, std::string proc_root)
    : pid_(pid),
      root_(std::move(proc_root)),
      cpu_("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {}),
      virtual_bytes_("process_virtual_memory_bytes", "Virtual memory size in bytes.", {}),
      resident_bytes_("process_resident_memory_bytes", "Resident memory size in bytes.", {}),
      start_time_("process_start_time_seconds",
                  "Start time of the process since unix epoch in seconds.", {}),
      open_fds_("process_open_fds", "Number of open file descriptors.", {}),
      max_fds_("process_max_fds", "Maximum number of open file descriptors.", {}),
      virtual_max_bytes_("process_virtual_memory_max_bytes",
                         "Maximum amount of virtual memory available in bytes.", {}),
      receive_bytes_("process_network_receive_bytes_total",
                     "Number of bytes received by the process over the network.", {}),
      transmit_bytes_("process_network_transmit_bytes_total",
                      "Number of bytes sent by the process over the network.", {}) {}

void ProcessCollector::Describe(DescSink& sink) {
  for (const Desc* d : {&cpu_, &virtual_bytes_, &resident_bytes_, &start_time_, &open_fds_,
                        &max_fds_, &virtual_max_bytes_}) {
    sink.Send(d);
  }
}

void ProcessCollector::Collect(MetricSink& sink) {
  const std::string dir = root_ + "/" + std::to_string(pid_);
  // Without the root or the process's directory nothing is sent, and no error is reported.
  if (!IsDirectory(root_) || !IsDirectory(dir)) return;
  auto send = [&](const Desc& d, ValueType type, double v) { sink.Send(Sample{&d, type, v, {}}); };

  if (auto text = ReadFile(dir + "/stat")) {
    if (auto st = ParseStat(*text)) {
      // The kernel counts ticks of 1/100 second: utime 250 and stime 50 make 3 seconds.
      send(cpu_, ValueType::kCounter, static_cast<double>(st->utime + st->stime) / kUserHz);
      send(virtual_bytes_, ValueType::kGauge, static_cast<double>(st->vsize));
      // rss counts memory pages, so it is multiplied by the system's page size to get bytes.
      send(resident_bytes_, ValueType::kGauge,
           static_cast<double>(st->rss) * static_cast<double>(::sysconf(_SC_PAGESIZE)));
      // This file belongs to the whole system; it supplies the boot time that the process's own
      // start time is relative to.
      if (auto sys = ReadFile(root_ + "/stat")) {
        if (auto btime = BootTime(*sys)) {
          // Boot time is in epoch seconds and starttime in ticks since boot: 1000 and 250 give
          // 1002.5.
          send(start_time_, ValueType::kGauge,
               static_cast<double>(*btime) + static_cast<double>(st->starttime) / kUserHz);
        }
      }
    }
  }

  struct statfs fs {};
  // Only a real procfs may use the directory-size shortcut in OpenFds; if statfs fails, entries
  // are counted instead.
  const bool real_proc = ::statfs(root_.c_str(), &fs) == 0 && fs.f_type == kProcSuperMagic;
  if (auto n = OpenFds(dir + "/fd", real_proc)) send(open_fds_, ValueType::kGauge, *n);

  if (auto text = ReadFile(dir + "/limits")) {
    auto files = SoftLimit(*text, "Max open files");
    auto space = SoftLimit(*text, "Max address space");
    // The two limits are sent together or not at all.
    if (files && space) {
      send(max_fds_, ValueType::kGauge, *files);
      send(virtual_max_bytes_, ValueType::kGauge, *space);
    }
  }

  if (auto text = ReadFile(dir + "/net/netstat")) {
    if (auto t = ParseNetstat(*text)) {
      send(receive_bytes_, ValueType::kCounter, t->in);
      send(transmit_bytes_, ValueType::kCounter, t->out);
    }
  }
}

}  // namespace moltrix::metrics
