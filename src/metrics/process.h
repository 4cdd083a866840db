// The process metrics collector: CPU time, memory, start time, file descriptors, limits
// and network traffic of one process, read from the proc file system.
//
// Collect reads, in this order, <root>/<pid>/stat (CPU seconds, virtual and resident
// memory; with <root>/stat also the start time), <root>/<pid>/fd (open descriptors),
// <root>/<pid>/limits (the soft limits of open files and address space; "unlimited" is
// 18446744073709551615) and <root>/<pid>/net/netstat (bytes received and sent, 0 when
// the file lacks them). A source that cannot be read or parsed only leaves out the
// samples built from it; without <root>/<pid> (or when <root> is no directory) nothing
// is sent. Nothing is logged or reported. Describe names the first seven families, not
// the two network counters.
//
// Thread-safety: keeps no state but its descriptors; concurrent Collect calls read the
// files independently.
#pragma once

#include <string>

#include "metrics/desc.h"
#include "metrics/sinks.h"

namespace moltrix::metrics {

class ProcessCollector final : public Collector {
 public:
  // The process is `pid` (default: this process, taken now); `proc_root` is where the
  // proc file system is mounted (a fake tree in tests).
  ProcessCollector();
  ProcessCollector(int pid, std::string proc_root);
  ProcessCollector(const ProcessCollector&) = delete;
  ProcessCollector& operator=(const ProcessCollector&) = delete;

  void Describe(DescSink& sink) override;
  void Collect(MetricSink& sink) override;

 private:
  const int pid_;
  const std::string root_;
  const Desc cpu_;
  const Desc virtual_bytes_;
  const Desc resident_bytes_;
  const Desc start_time_;
  const Desc open_fds_;
  const Desc max_fds_;
  const Desc virtual_max_bytes_;
  const Desc receive_bytes_;
  const Desc transmit_bytes_;
};

}  // namespace moltrix::metrics
