// Feeds arbitrary bytes to both header negotiations: the Accept header (format) and the
// Accept-Encoding header (coding). The first byte splits the input between the two, so
// that one run explores both parsers on related text. Checks the invariants every answer
// must keep whatever the header says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metrics/expfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace moltrix::metrics;
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = all.size() == 0 ? 0 : data[0] % (all.size() + 1);

  for (std::string_view accept : {all, all.substr(0, cut)}) {
    const NegotiatedFormat f = NegotiateFormat(accept);
    const std::string_view base = ContentTypeOf(f.kind);
    if (f.content_type.compare(0, base.size(), base) != 0) std::abort();
    const std::string_view scheme = std::string_view(f.content_type).substr(base.size());
    if (scheme != "; escaping=values" && scheme != "; escaping=underscores" &&
        scheme != "; escaping=dots" && scheme != "; escaping=allow-utf-8") {
      std::abort();
    }
  }
  for (std::string_view accept_encoding : {all, all.substr(cut)}) {
    const NegotiatedEncoding e = NegotiateEncoding(accept_encoding);
    const bool consistent = (e.encoding == Encoding::kIdentity && e.content_encoding.empty()) ||
                            (e.encoding == Encoding::kGzip && e.content_encoding == "gzip") ||
                            (e.encoding == Encoding::kZstd && e.content_encoding == "zstd");
    if (!consistent) std::abort();
  }
  return 0;
}
