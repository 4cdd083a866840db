/*
 * Writes the Prometheus text format: a HELP and a TYPE line per family, then one line per series.
 * Each piece grows the buffer to an upper bound, writes through a raw pointer without further
 * checks, and cuts the buffer back to what was used. A change to what is written must therefore
 * keep the bounds large enough.
 */
#include "metrics/text_writer.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace moltrix::metrics {
namespace {

// Whether any byte of s is a backslash, a double quote or a line feed (eight at a time).
bool NeedsEscape(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // The XOR turns a matching byte into zero, and subtracting one from a zero byte sets its high
  // bit. A borrow can mark a wrong neighbour, but only when a real match lies below it, so the
  // yes-or-no answer is exact.
  auto has = [](uint64_t w, uint64_t pattern) {
    const uint64_t x = w ^ pattern;
    return ((x - kOnes) & ~x & kHigh) != 0;
  };
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (has(w, kOnes * '\\') || has(w, kOnes * '"') || has(w, kOnes * '\n')) return true;
  }
  for (; n > 0; --n, ++p) {
    if (*p == '\\' || *p == '"' || *p == '\n') return true;
  }
  return false;
}

// Output may be twice the input's length. Help text passes quote as false, which leaves double
// quotes as they are.
char* Escape(char* p, std::string_view s, bool quote) {
  for (char c : s) {
    if (c == '\\' || c == '\n' || (c == '"' && quote)) {
      *p++ = '\\';
      *p++ = c == '\n' ? 'n' : c;
    } else {
      *p++ = c;
    }
  }
  return p;
}

char* Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

void WriteText(std::span<const Family> families, Output& out) {
  std::string& buf = out.buf;
  // Per label-name list, the texts before each value ({a=", ",b=" ...) and their length.
  std::vector<std::vector<std::string>> openers;
  std::vector<size_t> opener_bytes;
  for (const Family& f : families) {
    {
      const size_t at = buf.size();
      // The fixed pieces take 18 of the 32 spare bytes, leaving 14 for the type name.
      buf.resize(at + 2 * f.name.size() + 2 * f.help.size() + 32);
      char* p = buf.data() + at;
      p = Put(p, "# HELP ");
      p = Put(p, f.name);
      *p++ = ' ';
      p = Escape(p, f.help, false);
      p = Put(p, "\n# TYPE ");
      p = Put(p, f.name);
      *p++ = ' ';
      p = Put(p, TypeName(f.type));
      *p++ = '\n';
      buf.resize(static_cast<size_t>(p - buf.data()));
    }

    openers.resize(f.label_names.size());
    opener_bytes.assign(f.label_names.size(), 0);
    for (size_t k = 0; k < f.label_names.size(); ++k) {
      auto& o = openers[k];
      o.clear();
      for (size_t i = 0; i < f.label_names[k].size(); ++i) {
        // From the second label on, the opener also closes the value before it: values 1 and 2 for
        // a and b give {a="1",b="2"}, with the final quote and brace added after the loop.
        std::string s = i == 0 ? "{" : "\",";
        s += f.label_names[k][i];
        s += "=\"";
        opener_bytes[k] += s.size();
        o.push_back(std::move(s));
      }
    }
    for (const Series& s : f.series) {
      const auto& o = openers[s.names];
      // The series' label data starts with one 4-byte length per label; memcpy reads them without
      // needing alignment.
      const char* lens = f.arena.data() + s.labels;
      size_t value_bytes = 0;
      for (size_t i = 0; i < o.size(); ++i) {
        uint32_t len;
        std::memcpy(&len, lens + 4 * i, 4);
        value_bytes += len;
      }
      // Room for the worst case (every value byte escaped), trimmed afterwards.
      const size_t at = buf.size();
      // Of the 40 spare bytes, 4 go to the closing quote and brace, the space and the line feed,
      // leaving 36 for the number.
      buf.resize(at + f.name.size() + opener_bytes[s.names] + 2 * value_bytes + 40);
      char* p = buf.data() + at;
      p = Put(p, f.name);
      f.ForEachValue(s, [&](size_t i, std::string_view v) {
        p = Put(p, o[i]);
        p = NeedsEscape(v) ? Escape(p, v, true) : Put(p, v);
      });
      // Without labels no opener was written, so the braces are left out altogether.
      if (!o.empty()) p = Put(p, "\"}");
      *p++ = ' ';
      p += FormatDoubleTo(s.value, p);
      *p++ = '\n';
      buf.resize(static_cast<size_t>(p - buf.data()));
      out.Checkpoint();
    }
  }
}

}  // namespace moltrix::metrics
