// Where the exposition writers put their bytes: one growing buffer, handed in pieces
// to a drain (a compressor) whenever it has grown past a threshold, so that a
// compressed answer never holds its whole uncompressed text at once. Without a drain
// the buffer simply receives everything. Not thread-safe; one answer owns one Output.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace moltrix::metrics {

class Drain {
 public:
  virtual ~Drain() = default;
  // Takes the bytes of `buf` (and may clear it).
  virtual void Take(std::string& buf) = 0;
  // How many bytes to gather before the next Take, given the present threshold.
  virtual size_t FlushAt(size_t current) { return current; }
};

struct Output {
  std::string& buf;
  Drain* drain = nullptr;
  size_t flush_at = std::numeric_limits<size_t>::max();

  // Called by the writers between series.
  void Checkpoint() {
    if (buf.size() >= flush_at) {
      drain->Take(buf);
      flush_at = drain->FlushAt(flush_at);
    }
  }
};

}  // namespace moltrix::metrics
