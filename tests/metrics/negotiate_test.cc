/*
 * Feeds Accept and Accept-Encoding values to the two negotiation functions and checks the chosen
 * enum together with the header text returned for it. The tables cover quality order, ties,
 * wildcards, escaping and malformed input. No input is an error: when nothing usable is offered,
 * the result is the text format or the identity encoding. Very long headers run through the same
 * calls.
 */
#include <gtest/gtest.h>

#include "metrics/expfmt.h"

namespace moltrix::metrics {
namespace {

// Lacks an encoding parameter on purpose: each case appends one, since that decides between the
// protobuf kinds, and an unknown one ("other") falls back to text.
constexpr char kProto[] = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";

TEST(NegotiateFormatTest, Table) {
  const std::string delimited = std::string(kProto) + ";encoding=delimited";
  struct Case {
    std::string accept;
    FormatKind kind;
    std::string escaping;
  } cases[] = {
      {"", FormatKind::kText, "values"},
      {delimited + ";q=0.7,text/plain;version=0.0.4;q=0.3", FormatKind::kProtoDelimited, "values"},
      {"text/plain;version=0.0.4;escaping=underscores", FormatKind::kText, "underscores"},
      {std::string(kProto) + ";encoding=text", FormatKind::kProtoText, "values"},
      {std::string(kProto) + ";encoding=compact-text;escaping=allow-utf-8",
       FormatKind::kProtoCompactText, "allow-utf-8"},
      {std::string(kProto) + ";encoding=other", FormatKind::kText, "values"},
      {"text/plain;version=0.0.5, " + delimited + ";q=0.1", FormatKind::kProtoDelimited, "values"},
      {"text/plain", FormatKind::kText, "values"},
      {"*/*", FormatKind::kText, "values"},
      {"application/json", FormatKind::kText, "values"},
      // Exact comparison, case included; values are not unquoted.
      {"APPLICATION/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited",
       FormatKind::kText, "values"},
      {"application/vnd.google.protobuf;proto=\"io.prometheus.client.MetricFamily\";"
       "encoding=delimited",
       FormatKind::kText, "values"},
      // Quality order, then concrete before wildcard, then header order.
      {"text/plain;q=0.1, " + delimited + ";q=0.2", FormatKind::kProtoDelimited, "values"},
      {"*/*;escaping=dots, text/plain", FormatKind::kText, "values"},
      {"text/*;escaping=dots, text/plain", FormatKind::kText, "values"},
      {"text/plain, " + delimited, FormatKind::kText, "values"},
      {delimited + ";q=abc, text/plain;q=0.5", FormatKind::kText, "values"},
      {delimited + " ; q = 0.9 , text/plain;q=0.5", FormatKind::kProtoDelimited, "values"},
      // The escaping of every range looked at; unknown schemes are ignored.
      {"application/json;escaping=dots, text/html;escaping=bogus", FormatKind::kText, "dots"},
      {"a/b;escaping=dots;q=0.9, text/plain;escaping=underscores;q=0.5", FormatKind::kText,
       "underscores"},
      {"text/plain;escaping=underscores, a/b;escaping=dots", FormatKind::kText, "underscores"},
      // Garbage.
      {",,,;;;==", FormatKind::kText, "values"},
      {std::string("\xff\x00/\x01;q=\xfe", 9), FormatKind::kText, "values"},
      {"a/b/c, /, text/, *", FormatKind::kText, "values"},
  };
  for (const auto& c : cases) {
    const NegotiatedFormat f = NegotiateFormat(c.accept);
    EXPECT_EQ(f.kind, c.kind) << c.accept;
    // The base text comes from ContentTypeOf, so this proves the kind and escaping but not the
    // literal header; the two checks after the loop spell that out.
    EXPECT_EQ(f.content_type, std::string(ContentTypeOf(c.kind)) + "; escaping=" + c.escaping)
        << c.accept;
  }
  EXPECT_EQ(NegotiateFormat("").content_type,
            "text/plain; version=0.0.4; charset=utf-8; escaping=values");
  EXPECT_EQ(NegotiateFormat(delimited).content_type,
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=values");
}

TEST(NegotiateFormatTest, HugeHeaders) {
  std::string many;
  // None of these 100000 ranges, 14 bytes each, matches a format.
  for (int i = 0; i < 100000; ++i) many += "a/b;q=0.5;x=y,";
  EXPECT_EQ(NegotiateFormat(many).kind, FormatKind::kText);
  // The matching range is last and has the lowest quality, so all the others must be passed over
  // before its escaping is found.
  EXPECT_EQ(NegotiateFormat(many + "text/plain;escaping=dots;q=0.4").content_type,
            "text/plain; version=0.0.4; charset=utf-8; escaping=dots");
  EXPECT_EQ(NegotiateFormat(std::string(1 << 20, ';')).kind, FormatKind::kText);
}

TEST(NegotiateEncodingTest, Table) {
  struct Case {
    std::string header;
    // A missing quality counts as 1, so zstd wins over "gzip;q=0.5". On a tie the order of the
    // server's offers decides, not that of the header: gzip wins even when zstd is listed first. A
    // bare "*" does not turn compression on, and identity remains the answer even when the header
    // gives it quality 0.
    Encoding encoding;
  } cases[] = {
      {"", Encoding::kIdentity},
      {"gzip", Encoding::kGzip},
      {"gzip, zstd", Encoding::kGzip},
      {"zstd", Encoding::kZstd},
      {"gzip;q=0.5, zstd", Encoding::kZstd},
      {"*", Encoding::kIdentity},
      {"gzip;q=0", Encoding::kIdentity},
      {"GZIP", Encoding::kIdentity},
      {"zstd;q=0.5, gzip;q=0.5", Encoding::kGzip},  // equal quality: the earlier offer
      {"identity;q=0.5, gzip;q=0.4", Encoding::kIdentity},
      {"*;q=0.5, zstd", Encoding::kZstd},
      {"identity;q=0, *;q=0", Encoding::kIdentity},
      {"gzip;q=1.0", Encoding::kGzip},
      {"gzip;q=0.001, zstd;q=0.0009", Encoding::kGzip},
      {"deflate, br", Encoding::kIdentity},
      {"br;q=0.9 ,  zstd ; q=0.8", Encoding::kZstd},
      // Parsing stops where the list stops making sense; what came before counts.
      {"zstd;level=3, gzip", Encoding::kIdentity},
      {"gzip, zstd;q=2", Encoding::kGzip},
      {"zstd;q=x, gzip", Encoding::kIdentity},
      {"gzip;q=0." + std::string(10000, '9') + ", zstd;q=0.9", Encoding::kGzip},
      {std::string(100000, ','), Encoding::kIdentity},
      {std::string("\x00gzip", 5), Encoding::kIdentity},
  };
  for (const auto& c : cases) {
    const NegotiatedEncoding e = NegotiateEncoding(c.header);
    // Some headers are 10000 bytes or longer, so a failure prints just the first 60.
    EXPECT_EQ(e.encoding, c.encoding) << c.header.substr(0, 60);
    // Identity is reported as an empty content_encoding, not as the word "identity".
    const char* header = c.encoding == Encoding::kGzip   ? "gzip"
                         : c.encoding == Encoding::kZstd ? "zstd"
                                                         : "";
    EXPECT_EQ(e.content_encoding, header);
  }
}

}  // namespace
}  // namespace moltrix::metrics
