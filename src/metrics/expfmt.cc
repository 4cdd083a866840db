#include "metrics/expfmt.h"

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
  switch (encoding) {
    case Encoding::kGzip:
      return Compressed<GzipCompressor>(families, format, body);
    case Encoding::kZstd:
      return Compressed<ZstdCompressor>(families, format, body);
    case Encoding::kIdentity:
      break;
  }
  Output out{body};
  Write(families, format, out);
  return Status::Ok();
}

}  // namespace moltrix::metrics
