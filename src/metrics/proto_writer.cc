/*
 * Turns gathered families into io.prometheus.client MetricFamily messages. The binary form goes
 * over each family twice: a length stands ahead of its content on the wire, so the first pass adds
 * up sizes and the second writes through a raw pointer into space grown to exactly those sizes.
 * Both passes must count and write the same fields. The text form fills one message object per
 * family and lets the library print it.
 */
#include "metrics/proto_writer.h"

#include <google/protobuf/text_format.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/metrics.pb.h"

namespace moltrix::metrics {
namespace {

// Tags: field number << 3 | wire type (0 varint, 1 fixed64, 2 length-delimited).
constexpr char kFamilyName = 0x0A, kFamilyHelp = 0x12, kFamilyType = 0x18, kFamilyMetric = 0x22;
constexpr char kMetricLabel = 0x0A, kMetricGauge = 0x12, kMetricCounter = 0x1A;
constexpr char kPairName = 0x0A, kPairValue = 0x12;
constexpr char kValue = 0x09;
constexpr size_t kValueMessage = 1 + 8;            // Gauge or Counter: the value field
constexpr size_t kValueField = 2 + kValueMessage;  // tag, length, message

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// The low seven bits go first and a set high bit means more follow: 300 becomes 0xAC 0x02. Room is
// not checked, so the caller must have grown the buffer by VarintSize(v).
char* PutVarint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

char* PutBytes(char* p, char tag, std::string_view s) {
  *p++ = tag;
  p = PutVarint(p, s.size());
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// One tag byte is enough because the field numbers used here are below 16. A 5-byte text takes 1 +
// 1 + 5 = 7 bytes; an empty one is still written and takes 2.
size_t FieldSize(size_t len) { return 1 + VarintSize(len) + len; }

// Shifting out the lowest byte first gives the wire's little-endian order on any host. The
// caller's pointer does not move, so this has to be the last write of a metric.
void AppendFixed64(char* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

}  // namespace

void WriteProtoDelimited(std::span<const Family> families, Output& out) {
  std::string& buf = out.buf;
  std::vector<size_t> metric_sizes;
  for (const Family& f : families) {
    // Pass 1: the size of every Metric message, and so of the family.
    metric_sizes.clear();
    // The final 2 counts the type field: its tag and a one-byte enum value.
    size_t family_size = FieldSize(f.name.size()) + FieldSize(f.help.size()) + 2;
    for (const Series& s : f.series) {
      const auto& names = f.NamesOf(s);
      size_t m = kValueField;
      f.ForEachValue(s, [&](size_t i, std::string_view v) {
        // The inner sum is the label pair's content, the outer call adds its tag and length: name
        // "a" with value "xy" gives 3 + 4 = 7, hence 9 bytes.
        m += FieldSize(FieldSize(names[i].size()) + FieldSize(v.size()));
      });
      metric_sizes.push_back(m);
      family_size += FieldSize(m);
    }

    // Pass 2: write.
    {
      const size_t at = buf.size();
      buf.resize(at + VarintSize(family_size) + FieldSize(f.name.size()) +
                 FieldSize(f.help.size()) + 2);
      char* p = buf.data() + at;
      p = PutVarint(p, family_size);
      p = PutBytes(p, kFamilyName, f.name);
      p = PutBytes(p, kFamilyHelp, f.help);
      *p++ = kFamilyType;
      *p++ = f.type == ValueType::kCounter ? 0 : 1;
    }
    for (size_t k = 0; k < f.series.size(); ++k) {
      const Series& s = f.series[k];
      const auto& names = f.NamesOf(s);
      const size_t m = metric_sizes[k];
      // Taken afresh for each series, since growing the string may move it and leave older
      // pointers dangling.
      const size_t at = buf.size();
      buf.resize(at + FieldSize(m));
      char* p = buf.data() + at;
      *p++ = kFamilyMetric;
      p = PutVarint(p, m);
      f.ForEachValue(s, [&](size_t i, std::string_view v) {
        *p++ = kMetricLabel;
        p = PutVarint(p, FieldSize(names[i].size()) + FieldSize(v.size()));
        p = PutBytes(p, kPairName, names[i]);
        p = PutBytes(p, kPairValue, v);
      });
      *p++ = f.type == ValueType::kCounter ? kMetricCounter : kMetricGauge;
      *p++ = static_cast<char>(kValueMessage);
      *p++ = kValue;
      AppendFixed64(p, s.value);
      out.Checkpoint();
    }
  }
}

void WriteProtoText(std::span<const Family> families, bool one_line, Output& out) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(one_line);
  std::string text;
  for (const Family& f : families) {
    io::prometheus::client::MetricFamily mf;
    mf.set_name(f.name);
    mf.set_help(f.help);
    mf.set_type(f.type == ValueType::kCounter ? io::prometheus::client::COUNTER
                                              : io::prometheus::client::GAUGE);
    for (const Series& s : f.series) {
      auto* m = mf.add_metric();
      const auto& names = f.NamesOf(s);
      f.ForEachValue(s, [&](size_t i, std::string_view v) {
        auto* lp = m->add_label();
        lp->set_name(names[i]);
        lp->set_value(std::string(v));
      });
      if (f.type == ValueType::kCounter) {
        m->mutable_counter()->set_value(s.value);
      } else {
        m->mutable_gauge()->set_value(s.value);
      }
    }
    text.clear();
    printer.PrintToString(mf, &text);
    // Single-line mode ends the text with a space, dropped here so the line feed follows the last
    // field directly.
    if (one_line && !text.empty() && text.back() == ' ') text.pop_back();
    out.buf += text;
    out.buf += '\n';
    out.Checkpoint();
  }
}

}  // namespace moltrix::metrics
