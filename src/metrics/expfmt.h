// Exposition: negotiating the format and the content coding of a metrics answer, and
// writing the sorted families in that format through that coding.
//
// NegotiateFormat reads an Accept header (empty = absent) and picks one of the four
// formats: text 0.0.4 and the protocol-buffer MetricFamily stream as delimited binary,
// text or compact text. Ranges are taken by decreasing quality, concrete type before
// "*", concrete subtype before "*", otherwise in header order; names and parameters are
// compared exactly. The text format is the fallback. The Content-Type ends with
// "; escaping=" and the scheme ("values" unless the ranges looked at name another
// known one; the last such wins).
//
// NegotiateEncoding reads an Accept-Encoding header (empty = absent) against the offers
// identity, gzip and zstd; a quality must be strictly greater to win, "*" matches every
// offer; a best quality of 0 means nothing is acceptable and gives identity.
//
// Both are pure functions of the header text: any byte string is accepted (unreadable
// parts fall back as described), nothing is allocated beyond the size of the input.
//
// Encode writes all families into `body` (cleared first) in the format, compressed
// with the coding: gzip at the default level from a pool of compressors reused across
// answers, zstd at its fastest standard level with a compressor made per answer. It
// fails only if a compressor fails (out of memory); `body` is then unspecified.
// Thread-safe; the families are only read.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "metrics/family.h"

namespace moltrix::metrics {

enum class FormatKind { kText, kProtoDelimited, kProtoText, kProtoCompactText };
enum class Encoding { kIdentity, kGzip, kZstd };

struct NegotiatedFormat {
  FormatKind kind = FormatKind::kText;
  // The whole Content-Type value, for instance
  // "text/plain; version=0.0.4; charset=utf-8; escaping=values".
  std::string content_type;
};

struct NegotiatedEncoding {
  Encoding encoding = Encoding::kIdentity;
  // The Content-Encoding value: "gzip" or "zstd"; empty for identity (send no header).
  std::string_view content_encoding;
};

NegotiatedFormat NegotiateFormat(std::string_view accept);
NegotiatedEncoding NegotiateEncoding(std::string_view accept_encoding);

// The Content-Type of a format without the escaping suffix.
std::string_view ContentTypeOf(FormatKind kind);

Status Encode(std::span<const Family> families, FormatKind format, Encoding encoding,
              std::string& body);

}  // namespace moltrix::metrics
