#include "metrics/expfmt.h"

#include <algorithm>
#include <atomic>

#include "metrics/compress.h"
#include "metrics/output.h"
#include "metrics/proto_writer.h"
#include "metrics/text_writer.h"

namespace moltrix::metrics {
namespace {

// Uncompressed bytes gathered before they go to the compressor.
constexpr size_t kChunk = 256 * 1024;

void Write(std::span<const Family> families, FormatKind format, Output& out) {
  switch (format) {
    case FormatKind::kText:
      WriteText(families, out);
      return;
    case FormatKind::kProtoDelimited:
      WriteProtoDelimited(families, out);
      return;
    case FormatKind::kProtoText:
      WriteProtoText(families, false, out);
      return;
    case FormatKind::kProtoCompactText:
      WriteProtoText(families, true, out);
      return;
  }
}

template <typename C>
Status Compressed(std::span<const Family> families, FormatKind format, std::string& body) {
  std::string chunk;
  C compressor(body);
  Output out{chunk, &compressor, compressor.FlushAt(kChunk)};
  chunk.reserve(out.flush_at + 4096);
  Write(families, format, out);
  compressor.Take(chunk);
  return compressor.Finish();
}

}  // namespace

Status Encode(std::span<const Family> families, FormatKind format, Encoding encoding,
              std::string& body) {
  body.clear();
  // The answer before this one in the same format and coding tells how much room this
  // one will need, most likely: reserved at once, the buffer is not grown step by step.
  // One huge answer does not make every later one reserve as much.
  constexpr size_t kMostReserved = 64 << 20;
  static std::atomic<size_t> previous[4][3];
  std::atomic<size_t>& last = previous[static_cast<int>(format)][static_cast<int>(encoding)];
  body.reserve(std::min(last.load(std::memory_order_relaxed), kMostReserved));
  Status status;
  switch (encoding) {
    case Encoding::kGzip:
      status = Compressed<GzipCompressor>(families, format, body);
      break;
    case Encoding::kZstd:
      status = Compressed<ZstdCompressor>(families, format, body);
      break;
    case Encoding::kIdentity: {
      Output out{body};
      Write(families, format, out);
      break;
    }
  }
  // A little over the size, so that a slightly larger next answer still fits.
  last.store(body.size() + body.size() / 16, std::memory_order_relaxed);
  return status;
}

}  // namespace moltrix::metrics
