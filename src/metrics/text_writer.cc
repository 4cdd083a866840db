#include "metrics/text_writer.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace moltrix::metrics {
namespace {

void AppendEscaped(std::string& out, std::string_view s, bool quote) {
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* rep;
    if (c == '\\') {
      rep = "\\\\";
    } else if (c == '\n') {
      rep = "\\n";
    } else if (c == '"' && quote) {
      rep = "\\\"";
    } else {
      continue;
    }
    out.append(s.data() + plain, i - plain);
    out.append(rep, 2);
    plain = i + 1;
  }
  out.append(s.data() + plain, s.size() - plain);
}

bool NeedsEscape(std::string_view s) {
  for (char c : s) {
    if (c == '\\' || c == '"' || c == '\n') return true;
  }
  return false;
}

}  // namespace

void WriteText(std::span<const Family> families, Output& out) {
  std::string& buf = out.buf;
  // Per label-name list, the texts before each value: "{a=\"", "\",b=\"", ...
  std::vector<std::vector<std::string>> openers;
  char num[32];
  for (const Family& f : families) {
    buf += "# HELP ";
    buf += f.name;
    buf += ' ';
    AppendEscaped(buf, f.help, false);
    buf += "\n# TYPE ";
    buf += f.name;
    buf += ' ';
    buf += TypeName(f.type);
    buf += '\n';

    openers.resize(f.label_names.size());
    for (size_t k = 0; k < f.label_names.size(); ++k) {
      auto& o = openers[k];
      o.clear();
      for (size_t i = 0; i < f.label_names[k].size(); ++i) {
        std::string s = i == 0 ? "{" : "\",";
        s += f.label_names[k][i];
        s += "=\"";
        o.push_back(std::move(s));
      }
    }
    for (const Series& s : f.series) {
      buf += f.name;
      const auto& o = openers[s.names];
      const size_t n = s.label_values.size() < o.size() ? s.label_values.size() : o.size();
      for (size_t i = 0; i < n; ++i) {
        buf += o[i];
        const std::string& v = s.label_values[i];
        if (NeedsEscape(v)) {
          AppendEscaped(buf, v, true);
        } else {
          buf += v;
        }
      }
      if (n > 0) buf += "\"}";
      buf += ' ';
      buf.append(num, static_cast<size_t>(FormatDoubleTo(s.value, num)));
      buf += '\n';
      out.Checkpoint();
    }
  }
}

}  // namespace moltrix::metrics
