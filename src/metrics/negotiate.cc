// Format and content-coding negotiation (declared in expfmt.h).
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/expfmt.h"

namespace moltrix::metrics {
namespace {

constexpr std::string_view kText = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProtoDelimited =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";
constexpr std::string_view kProtoText =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
constexpr std::string_view kProtoCompact =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=compact-text";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One media range of an Accept header. The views point into the header text, so a Range must not
// outlive it.
struct Range {
  std::string_view type, subtype;
  float q = 1;
  size_t position = 0;
  std::string_view proto, encoding, version, escaping;
  bool has_version = false;
};

// A quality as a decimal floating-point literal; anything unreadable counts as 0.
float ParseQuality(std::string_view s) {
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters, overflow and not-a-number all become 0, so the sort in ParseAccept
  // compares only ordinary numbers.
  if (ec != std::errc() || p != s.data() + s.size() || v != v) return 0;
  return static_cast<float>(v);
}

// Splits the header at commas, drops parts that are not media ranges, and returns the rest with
// the most preferred first.
std::vector<Range> ParseAccept(std::string_view header) {
  std::vector<Range> ranges;
  size_t start = 0;
  for (size_t index = 0; start <= header.size(); ++index) {
    size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view part = Trim(header.substr(start, comma - start));
    // Advanced before any continue below, so a skipped part still moves the loop on; after the
    // last part it lies past the header's end and stops the loop.
    start = comma + 1;

    Range r;
    r.position = index;
    const size_t semi = part.find(';');
    const std::string_view media = part.substr(0, semi);
    const size_t slash = media.find('/');
    if (slash == std::string_view::npos) {
      if (Trim(media) != "*") continue;
      r.type = r.subtype = "*";
    } else {
      if (media.find('/', slash + 1) != std::string_view::npos) continue;
      r.type = Trim(media.substr(0, slash));
      r.subtype = Trim(media.substr(slash + 1));
    }
    std::string_view params = semi == std::string_view::npos ? "" : part.substr(semi + 1);
    while (!params.empty() || semi != std::string_view::npos) {
      const size_t next = params.find(';');
      const std::string_view param = params.substr(0, next);
      const size_t eq = param.find('=');
      // A parameter without "=" is ignored, and when a key is repeated the last value wins.
      if (eq != std::string_view::npos) {
        const std::string_view key = Trim(param.substr(0, eq));
        const std::string_view value = Trim(param.substr(eq + 1));
        if (key == "q") {
          r.q = ParseQuality(value);
        } else if (key == "proto") {
          r.proto = value;
        } else if (key == "encoding") {
          r.encoding = value;
        } else if (key == "version") {
          r.version = value;
          r.has_version = true;
        } else if (key == "escaping") {
          r.escaping = value;
        }
      }
      if (next == std::string_view::npos) break;
      params.remove_prefix(next + 1);
    }
    ranges.push_back(r);
    if (comma == header.size()) break;
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    if (a.q != b.q) return a.q > b.q;
    const bool at = a.type == "*", bt = b.type == "*";
    if (at != bt) return bt;
    const bool as = a.subtype == "*", bs = b.subtype == "*";
    if (as != bs) return bs;
    return false;
  });
  return ranges;
}

bool KnownEscaping(std::string_view e) {
  return e == "allow-utf-8" || e == "underscores" || e == "dots" || e == "values";
}

NegotiatedFormat Make(FormatKind kind, std::string_view escaping) {
  NegotiatedFormat f;
  f.kind = kind;
  // The longest content type with the longest known escaping takes 117 characters, so one
  // reservation holds the whole text.
  f.content_type.reserve(120);
  f.content_type.append(ContentTypeOf(kind));
  f.content_type.append("; escaping=");
  f.content_type.append(escaping);
  return f;
}

// Accept-Encoding: the token characters of HTTP plus "/".
bool TokenChar(char c) {
  // Bytes above 127 are refused whether char is signed (they are negative) or unsigned.
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"[]?={}").find(c) == std::string_view::npos;
}

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// "0", "1", or either followed by "." and digits; -1 when there is none.
double ExpectQuality(std::string_view& s) {
  if (s.empty() || (s.front() != '0' && s.front() != '1')) return -1;
  double q = s.front() - '0';
  s.remove_prefix(1);
  if (s.empty() || s.front() != '.') return q;
  s.remove_prefix(1);
  double scale = 1;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    scale /= 10;
    if (scale > 1e-12) q += (s.front() - '0') * scale;  // later digits cannot matter
    s.remove_prefix(1);
  }
  return q;
}

struct Coding {
  std::string_view value;
  double q;
};

// Reads codings until the list ends or stops making sense; what was read so far counts.
std::vector<Coding> ParseAcceptEncoding(std::string_view s) {
  std::vector<Coding> out;
  s = SkipSpace(s);
  while (true) {
    size_t n = 0;
    while (n < s.size() && (TokenChar(s[n]) || s[n] == '/')) ++n;
    if (n == 0) break;
    Coding c{s.substr(0, n), 1};
    s = SkipSpace(s.substr(n));
    if (!s.empty() && s.front() == ';') {
      s = SkipSpace(s.substr(1));
      // Leaving the loop here or on an unreadable quality drops the current coding, as it is not
      // yet in the list: "gzip;q=0.5, zstd;x" yields gzip alone.
      if (!s.starts_with("q=")) break;
      s.remove_prefix(2);
      c.q = ExpectQuality(s);
      if (c.q < 0) break;
    }
    out.push_back(c);
    s = SkipSpace(s);
    if (s.empty() || s.front() != ',') break;
    s = SkipSpace(s.substr(1));
  }
  return out;
}

}  // namespace

std::string_view ContentTypeOf(FormatKind kind) {
  switch (kind) {
    case FormatKind::kProtoDelimited:
      return kProtoDelimited;
    case FormatKind::kProtoText:
      return kProtoText;
    case FormatKind::kProtoCompactText:
      return kProtoCompact;
    case FormatKind::kText:
      break;
  }
  return kText;
}

// Walks the ranges from most to least preferred and returns the first one that names a supported
// format.
NegotiatedFormat NegotiateFormat(std::string_view accept) {
  // Used until a range names a known escaping. The choice then carries over to later ranges, even
  // when the range that named it matches no format.
  std::string_view escaping = "values";
  for (const Range& r : ParseAccept(accept)) {
    if (KnownEscaping(r.escaping)) escaping = r.escaping;
    if (r.type == "application" && r.subtype == "vnd.google.protobuf" &&
        r.proto == "io.prometheus.client.MetricFamily") {
      if (r.encoding == "delimited") return Make(FormatKind::kProtoDelimited, escaping);
      if (r.encoding == "text") return Make(FormatKind::kProtoText, escaping);
      if (r.encoding == "compact-text") return Make(FormatKind::kProtoCompactText, escaping);
    }
    // A missing version is accepted as well as 0.0.4; a text range with another version is passed
    // over.
    if (r.type == "text" && r.subtype == "plain" && (r.version == "0.0.4" || r.version.empty())) {
      return Make(FormatKind::kText, escaping);
    }
  }
  // Reached for an empty header, for wildcards, which match no test above, and for unsupported
  // types.
  return Make(FormatKind::kText, escaping);
}

NegotiatedEncoding NegotiateEncoding(std::string_view accept_encoding) {
  static constexpr std::pair<std::string_view, Encoding> kOffers[] = {
      {"identity", Encoding::kIdentity}, {"gzip", Encoding::kGzip}, {"zstd", Encoding::kZstd}};
  const auto codings = ParseAcceptEncoding(accept_encoding);
  Encoding best = Encoding::kIdentity;
  // Below every parsed quality, so even a coding with quality 0 is recorded, which the test after
  // the loops relies on.
  double best_q = -1;
  for (const auto& [offer, encoding] : kOffers) {
    for (const Coding& c : codings) {
      // The strict comparison gives ties to the earlier offer: "gzip, zstd" picks gzip,
      // "gzip;q=0.5, zstd" picks zstd, and "*" alone picks identity.
      if (c.q > best_q && (c.value == "*" || c.value == offer)) {
        best_q = c.q;
        best = encoding;
      }
    }
  }
  // The best match was refused with quality 0, as in "gzip;q=0", so the answer stays uncompressed.
  // With no match at all, best is still identity.
  if (best_q == 0) best = Encoding::kIdentity;
  switch (best) {
    case Encoding::kGzip:
      return {Encoding::kGzip, "gzip"};
    case Encoding::kZstd:
      return {Encoding::kZstd, "zstd"};
    case Encoding::kIdentity:
      break;
  }
  return {Encoding::kIdentity, ""};
}

}  // namespace moltrix::metrics
