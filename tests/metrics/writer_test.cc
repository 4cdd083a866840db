/*
 * Gathers metric families from fake collectors, encodes them in each output format and checks the
 * bytes by reading them back another way. Tricky and Realistic build the families and Encoded
 * turns them into a body. Text is compared with a literal page and handed to promtool, protobuf
 * goes through Decode and ExpectSame, and compressed bodies go through Gunzip, Unzstd or the gzip
 * program. The helpers report failures with EXPECT and still return, so a broken encoder usually
 * shows as several failures in one test.
 */
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "fakes.h"
#include "metrics/compress.h"
#include "metrics/expfmt.h"
#include "metrics/metrics.pb.h"
#include "metrics/registry.h"

namespace moltrix::metrics {
namespace {

using testing::FakeCollector;
using testing::Make;
namespace pb = io::prometheus::client;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A small gathered set with every escaping and number case of the text format.
std::vector<Family> Tricky() {
  // The labels are declared as v, then a, but the expected page prints a first. Each row therefore
  // lists its values in declared order, {v, a}, and the a values 1 to 5 fix the order of the
  // series.
  static const Desc odd("hana_odd", "Back\\slash and\nnew line \"kept\".", {"v", "a"});
  static const Desc plain("hana_plain_total", "Plain.", {});
  Registry r;
  // The descriptor list is empty although two descriptors are sent, so this set also passes
  // through Gather without being announced. Realistic announces all of its own.
  r.Register(std::make_shared<FakeCollector>(std::vector<const Desc*>{}, [](MetricSink& s) {
     s.Send(Make(odd, ValueType::kGauge, kInf, {"q\"uote", "1"}));
     s.Send(Make(odd, ValueType::kGauge, -kInf, {"back\\slash", "2"}));
     s.Send(Make(odd, ValueType::kGauge, std::nan(""), {"new\nline", "3"}));
     s.Send(Make(odd, ValueType::kGauge, 1e6, {"caf\xc3\xa9", "4"}));
     s.Send(Make(odd, ValueType::kGauge, 0.0001, {"", "5"}));
     s.Send(Make(plain, ValueType::kCounter, 123456, {}));
   })).IgnoreError();
  Gathered g = r.Gather();
  EXPECT_TRUE(g.ok()) << g.ErrorText();
  return std::move(g.families);
}

// A failed Encode is recorded without stopping the caller, which then compares whatever body
// holds.
std::string Encoded(const std::vector<Family>& f, FormatKind k, Encoding e = Encoding::kIdentity) {
  std::string body;
  EXPECT_TRUE(Encode(f, k, e, body).ok());
  return body;
}

TEST(TextFormat, EscapingNumbersAndOrder) {
  // The literal pins the whole page, including the shortest number forms: 1e6 becomes 1e+06, while
  // 123456 and 0.0001 stay plain. Quotes are escaped in label values but left alone in help text,
  // and the UTF-8 bytes pass through unchanged.
  EXPECT_EQ(Encoded(Tricky(), FormatKind::kText),
            "# HELP hana_odd Back\\\\slash and\\nnew line \"kept\".\n"
            "# TYPE hana_odd gauge\n"
            "hana_odd{a=\"1\",v=\"q\\\"uote\"} +Inf\n"
            "hana_odd{a=\"2\",v=\"back\\\\slash\"} -Inf\n"
            "hana_odd{a=\"3\",v=\"new\\nline\"} NaN\n"
            "hana_odd{a=\"4\",v=\"caf\xc3\xa9\"} 1e+06\n"
            "hana_odd{a=\"5\",v=\"\"} 0.0001\n"
            "# HELP hana_plain_total Plain.\n"
            "# TYPE hana_plain_total counter\n"
            "hana_plain_total 123456\n");
}

// A realistic page: process metrics and families shaped like the exporter's own.
std::vector<Family> Realistic(int rows = 50) {
  static const Desc up("hana_up", "Whether the database answered.", {});
  static const Desc info("hana_info", "Database identity.", {"sid", "db_name", "version"});
  static const Desc disk("hana_disk_total_size_bytes", "Disk size in bytes.",
                         {"host", "path", "usage_type"});
  static const Desc errors("moltrix_exporter_scrape_errors_total", "Scrape errors.", {"collector"});
  Registry request;
  request
      .Register(std::make_shared<FakeCollector>(
          std::vector<const Desc*>{&up, &info, &disk, &errors},
          [rows](MetricSink& s) {
            s.Send(Make(up, ValueType::kGauge, 1, {}));
            s.Send(Make(info, ValueType::kGauge, 1, {"HXE", "SYSTEMDB", "2.00.067.00"}));
            for (int i = 0; i < rows; ++i) {
              // Row 3, for example, is host hana-3, path /hana/data/HXE/mnt3, type DATA and value
              // 1000012289.5. Hosts repeat every four rows, but the path holds i, so no two rows
              // share a label set. The half steps give odd rows a fractional value.
              s.Send(Make(disk, ValueType::kGauge, 1e9 + i * 4096.5,
                          {"hana-" + std::to_string(i % 4),
                           "/hana/data/HXE/mnt" + std::to_string(i), i % 2 ? "DATA" : "LOG"}));
            }
            s.Send(Make(errors, ValueType::kCounter, 2, {"sys_m_disks"}));
          }))
      .IgnoreError();
  // Merging with the default registry puts the process-wide families on the same page as the ones
  // built here, so the page can't be compared with a fixed literal.
  std::vector<Registry*> gatherers{&DefaultRegistry(), &request};
  Gathered g = GatherAll(gatherers);
  EXPECT_TRUE(g.ok()) << g.ErrorText();
  return std::move(g.families);
}

TEST(TextFormat, PromtoolAcceptsARealisticPage) {
  const std::string body = Encoded(Realistic(), FormatKind::kText);
  const std::string path = ::testing::TempDir() + "/moltrix-page.txt";
  {
    // The inner block closes the file before promtool opens it; otherwise buffered bytes could be
    // absent from what it reads.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  // Standard error is folded into standard output because popen captures just the latter.
  const std::string cmd = std::string(MOLTRIX_PROMTOOL) + " check metrics < " + path + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char chunk[512];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
  const int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << out;
  // A zero status is not enough: any message on either stream fails the test too.
  EXPECT_EQ(out, "");
  std::remove(path.c_str());
}

// Reads messages that each follow their own length as a varint. A length of 300, for example, is
// the two bytes AC 02, and the next 300 bytes are the message.
std::vector<pb::MetricFamily> Decode(const std::string& body) {
  std::vector<pb::MetricFamily> out;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()),
                                            static_cast<int>(body.size()));
  uint32_t size;
  while (in.ReadVarint32(&size)) {
    // Protobuf messages don't mark their own end, so without this limit the parser would run on
    // into the next family. PopLimit restores the outer limit before the next length is read.
    auto limit = in.PushLimit(static_cast<int>(size));
    pb::MetricFamily mf;
    EXPECT_TRUE(mf.ParseFromCodedStream(&in));
    EXPECT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
    out.push_back(std::move(mf));
  }
  return out;
}

void ExpectSame(const std::vector<Family>& families, const std::vector<pb::MetricFamily>& got) {
  // The size checks are ASSERTs because the loops index both sides together; a mismatch leaves
  // this function before an index runs out of range.
  ASSERT_EQ(got.size(), families.size());
  for (size_t i = 0; i < families.size(); ++i) {
    const Family& f = families[i];
    const pb::MetricFamily& mf = got[i];
    EXPECT_EQ(mf.name(), f.name);
    EXPECT_TRUE(mf.has_help());
    EXPECT_EQ(mf.help(), f.help);
    EXPECT_EQ(mf.type(), f.type == ValueType::kCounter ? pb::COUNTER : pb::GAUGE);
    ASSERT_EQ(mf.metric_size(), static_cast<int>(f.series.size()));
    for (size_t k = 0; k < f.series.size(); ++k) {
      const Series& s = f.series[k];
      const pb::Metric& m = mf.metric(static_cast<int>(k));
      const auto values = f.ValuesOf(s);
      ASSERT_EQ(m.label_size(), static_cast<int>(values.size()));
      for (size_t j = 0; j < values.size(); ++j) {
        EXPECT_EQ(m.label(static_cast<int>(j)).name(), f.NamesOf(s)[j]);
        EXPECT_EQ(m.label(static_cast<int>(j)).value(), values[j]);
      }
      const double v = f.type == ValueType::kCounter ? m.counter().value() : m.gauge().value();
      // Reading an absent submessage gives a default value of 0, so a zero sample would match even
      // in the wrong field. This checks which field was really set.
      EXPECT_EQ(f.type == ValueType::kCounter, m.has_counter());
      // NaN compares unequal to itself, so it needs its own branch.
      if (std::isnan(s.value)) {
        EXPECT_TRUE(std::isnan(v));
      } else {
        EXPECT_EQ(v, s.value);
      }
    }
  }
}

TEST(ProtoFormat, DelimitedDecodesBackAndMatchesTheLibrary) {
  for (const auto& families : {Tricky(), Realistic()}) {
    const std::string body = Encoded(families, FormatKind::kProtoDelimited);
    const auto decoded = Decode(body);
    ExpectSame(families, decoded);
    // Byte for byte what the library writes for the same messages.
    std::string library;
    for (const auto& mf : decoded) {
      const std::string bytes = mf.SerializeAsString();
      // Both streams live for one pass only. Their destructors, the coded stream first, hand back
      // unused buffer space, so library ends exactly at this message before the next pass appends
      // or the comparison reads it.
      google::protobuf::io::StringOutputStream sos(&library);
      google::protobuf::io::CodedOutputStream cos(&sos);
      cos.WriteVarint32(static_cast<uint32_t>(bytes.size()));
      cos.WriteString(bytes);
    }
    EXPECT_EQ(body, library);
  }
}

TEST(ProtoFormat, TextFormsParseBack) {
  const auto families = Realistic(5);
  const auto want = Decode(Encoded(families, FormatKind::kProtoDelimited));

  const std::string compact = Encoded(families, FormatKind::kProtoCompactText);
  std::vector<pb::MetricFamily> lines;
  size_t start = 0;
  // Each family is one line ended by a newline. For "a\nbb\n" the newlines are at 1 and 4, so
  // start finishes at 5, the size; a last line without its newline would leave start short of it.
  for (size_t nl; (nl = compact.find('\n', start)) != std::string::npos; start = nl + 1) {
    pb::MetricFamily mf;
    EXPECT_TRUE(
        google::protobuf::TextFormat::ParseFromString(compact.substr(start, nl - start), &mf));
    lines.push_back(std::move(mf));
  }
  EXPECT_EQ(start, compact.size());
  ExpectSame(families, lines);

  // The multi-line form: one family alone parses back whole.
  const std::vector<Family> one(families.begin(), families.begin() + 1);
  pb::MetricFamily mf;
  const std::string text = Encoded(one, FormatKind::kProtoText);
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &mf));
  // The first newline must not be the last character, which shows the text really spans several
  // lines.
  EXPECT_NE(text.find('\n'), text.size() - 1);
  ExpectSame(one, {mf});
}

// Inflates exactly one gzip member. The window bits are 15, the largest window, plus 16, which
// makes zlib accept a gzip wrapper only. The zeroed z_stream selects zlib's default allocator.
std::string Gunzip(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int rc = Z_OK;
  // Z_OK means progress with more to come. Truncated input ends the loop with an error code
  // instead of spinning, and the check for Z_STREAM_END then fails.
  while (rc == Z_OK) {
    char chunk[1 << 16];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is the unused part of the chunk: with 60000 left of 65536, 5536 bytes are
    // appended.
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // nothing after the gzip member
  inflateEnd(&z);
  return out;
}

std::string Unzstd(const std::string& in) {
  const unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
  // A streamed frame may not record its content size, so room is guessed from the input: 1000
  // bytes get 41024. If that is too small, decompression returns an error and the check below
  // fails.
  std::string out(size == ZSTD_CONTENTSIZE_UNKNOWN ? in.size() * 40 + 1024 : size, '\0');
  const size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

TEST(Compression, GzipAndZstdRoundTripEveryFormat) {
  // Large enough to be compressed in several pieces.
  const auto families = Realistic(20000);
  for (FormatKind k :
       {FormatKind::kText, FormatKind::kProtoDelimited, FormatKind::kProtoCompactText}) {
    const std::string plain = Encoded(families, k);
    // Guards the premise of the test: with under 1 MiB of text the body might not be split at all.
    ASSERT_GT(plain.size(), 1u << 20);
    const std::string gz = Encoded(families, k, Encoding::kGzip);
    EXPECT_LT(gz.size(), plain.size() / 4);
    EXPECT_EQ(Gunzip(gz), plain);
    const std::string zs = Encoded(families, k, Encoding::kZstd);
    EXPECT_LT(zs.size(), plain.size() / 4);
    EXPECT_EQ(Unzstd(zs), plain);
  }
  // Empty answers are still well-formed streams.
  EXPECT_EQ(Gunzip(Encoded({}, FormatKind::kText, Encoding::kGzip)), "");
  EXPECT_EQ(Unzstd(Encoded({}, FormatKind::kText, Encoding::kZstd)), "");
}

// What the gzip program makes of `gz` (its standard output), or "" when it fails.
std::string GzipProgram(const std::string& gz) {
  // mkstemp writes the unique name over the X characters, so this has to be a writable array
  // rather than a pointer to a literal.
  char path[] = "/tmp/moltrix_gzip_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  // The stream takes over fd, so fclose both flushes the data and closes the descriptor before
  // gzip opens the file by name.
  FILE* f = fdopen(fd, "wb");
  std::fwrite(gz.data(), 1, gz.size(), f);
  std::fclose(f);
  std::string out;
  if (FILE* p = popen(("gzip -dc " + std::string(path)).c_str(), "r")) {
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    // A nonzero status discards partial output, so a damaged stream can't pass for a shorter good
    // one.
    if (pclose(p) != 0) out.clear();
  }
  std::remove(path);
  return out;
}

TEST(Compression, LargeGzipAnswersAreOneMemberForZlibAndTheGzipProgram) {
  // Many pieces deflated side by side, then joined: one stream with one CRC and length.
  const auto families = Realistic(150000);
  const std::string plain = Encoded(families, FormatKind::kText);
  ASSERT_GT(plain.size(), 4u << 20);
  const std::string gz = Encoded(families, FormatKind::kText, Encoding::kGzip);
  EXPECT_LT(gz.size(), plain.size() / 4);
  EXPECT_EQ(Gunzip(gz), plain);  // also checks that nothing follows the member
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of several megabytes.
  EXPECT_TRUE(GzipProgram(gz) == plain);
  // The answer is the same whenever it is made.
  EXPECT_TRUE(Encoded(families, FormatKind::kText, Encoding::kGzip) == gz);
}

TEST(Compression, GzipStatesArePooledAndSafeAcrossThreads) {
  const auto families = Realistic(2000);
  const std::string plain = Encoded(families, FormatKind::kText);
  std::vector<std::thread> ts;
  std::vector<std::string> out(8);
  for (size_t i = 0; i < out.size(); ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes its own
    // element of out, which has its full size before the first thread starts, and the families are
    // only read.
    ts.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        out[i] = Encoded(families, FormatKind::kText, Encoding::kGzip);
      }
    });
  }
  for (auto& t : ts) t.join();
  for (const auto& o : out) EXPECT_EQ(Gunzip(o), plain);
  // Counted after the joins, when no encoding is running and no state is still in use.
  const size_t idle = GzipPoolSize();
  EXPECT_GE(idle, 1u);
  EXPECT_LE(idle, 16u);
  // A later answer takes a state from the pool and gives it back.
  EXPECT_EQ(Gunzip(Encoded(families, FormatKind::kText, Encoding::kGzip)), plain);
  EXPECT_EQ(GzipPoolSize(), idle);
}

}  // namespace
}  // namespace moltrix::metrics
