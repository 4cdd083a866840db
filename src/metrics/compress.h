// Compressors for metrics answers, used as the drain of an Output: each Take()
// compresses the bytes handed over and appends the result to a target string;
// Finish() ends the stream. The first failure (only out of memory is realistic) is
// kept and returned by Finish(); later input is then dropped.
//
// GzipCompressor: one gzip member at the default level (6). An answer of up to 1 MiB
// reaches the compressor in one piece and is deflated whole on the calling thread by
// libdeflate, with a compressor taken from a small process-wide pool and given back.
// A larger one is cut at the pieces handed over: a few pooled threads deflate the
// pieces side by side with zlib (each primed with the text before it, each but the
// last ending on a byte boundary through a sync flush, the last finishing the stream),
// and the compressed pieces are joined in order into one gzip member with one CRC-32
// over the whole text. The workers' deflate states are pooled too; the compressor
// waits for its workers in Finish() or the destructor. After the first piece, pieces
// start small (32 KiB) and grow to 256 KiB.
//
// ZstdCompressor: one Zstandard frame at level 1, the fastest standard level, with a
// context made for this answer alone.
//
// Thread-safety: one compressor serves one answer on one thread; the pool is
// thread-safe.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "metrics/output.h"

namespace moltrix::metrics {

class GzipCompressor final : public Drain {
 public:
  explicit GzipCompressor(std::string& target);
  ~GzipCompressor() override;
  GzipCompressor(const GzipCompressor&) = delete;
  GzipCompressor& operator=(const GzipCompressor&) = delete;

  void Take(std::string& buf) override;
  size_t FlushAt(size_t current) override;
  Status Finish();

  struct State;     // a deflate stream of the workers, pooled
  struct Parallel;  // the workers of a many-piece answer

 private:
  std::string& target_;
  std::unique_ptr<Parallel> parallel_;  // made at the second piece
  std::string held_;                    // the latest piece, not yet handed on
  Status status_;
};

class ZstdCompressor final : public Drain {
 public:
  explicit ZstdCompressor(std::string& target);
  ~ZstdCompressor() override;
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  void Take(std::string& buf) override;
  Status Finish();

 private:
  void Run(const char* data, size_t size, bool finish);

  std::string& target_;
  void* ctx_;             // ZSTD_CCtx
  std::string held_;      // the first piece, until the second comes or the answer ends
  bool started_ = false;  // pieces are going into the frame
  Status status_;
};

// How many idle whole-answer compressors the pool holds now (for tests).
size_t GzipPoolSize();

}  // namespace moltrix::metrics
