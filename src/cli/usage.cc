/*
 * Lays out the declared flags as terminal usage text and as a roff manual page. Both take the
 * left-hand part of a row from the same column builder, so a flag is spelled by one set of rules.
 * The usage text first builds all columns to find their common width, then wraps each help text
 * into the space that remains. The width itself is settled separately from the environment and the
 * terminal.
 */
#include "cli/usage.h"

#include <charconv>

#include "base/quote.h"
#include "base/utf8.h"

namespace moltrix::cli {
namespace {

constexpr size_t kLongColumn = 30;  // columns this long put their help on the next line

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Escapes text for roff: backslashes, and a leading "." or "'" that would read as a
// request.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string FlagColumn(const Flag& flag, bool indent_for_short, bool long_form) {
  std::string col;
  if (flag.short_letter != 0) {
    col = std::string("-") + flag.short_letter + ", --";
  } else {
    col = indent_for_short ? "    --" : "--";
  }
  // Switches that carry an action, such as help or version, are shown without the negated form.
  if (long_form && flag.kind == Flag::Kind::kSwitch && flag.action == Flag::Action::kNone) {
    col += "[no-]";
  }
  col += flag.name;
  if (flag.kind == Flag::Kind::kText) {
    col += '=';
    col += flag.default_text.empty() ? Upper(flag.name) : Quote(flag.default_text);
  }
  return col;
}

std::vector<std::string> Reflow(std::string_view text, int limit) {
  // Starting with one empty line lets callers read lines[0] even when the text is empty or all
  // blanks.
  std::vector<std::string> lines(1);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    i = end;
    std::string& line = lines.back();
    const size_t word_len = CountRunes(word);
    if (line.empty()) {
      // A word opening a line is placed without a length check, so an overlong word cannot stall
      // the loop.
      line = word;
    } else if (static_cast<long long>(CountRunes(line) + 1 + word_len) <= limit) {
      line += ' ';
      line += word;
    } else {
      lines.emplace_back(word);
    }
  }
  return lines;
}

std::string UsageText(std::string_view program, const std::vector<const Flag*>& flags, int width,
                      bool long_form) {
  std::vector<const Flag*> shown;
  bool any_short = false;
  for (const Flag* f : flags) {
    if ((f->hidden && !long_form) || f->unlisted) continue;
    shown.push_back(f);
    if (f->short_letter != 0) any_short = true;
  }
  std::vector<std::string> columns;
  size_t w = 0;
  for (const Flag* f : shown) {
    columns.push_back(FlagColumn(*f, any_short, long_form));
    const size_t len = columns.back().size();
    // Columns of 30 or more do not widen the layout for the others; their help moves to the next
    // line instead.
    if (len > w && len < kLongColumn) w = len;
  }
  const std::string offset(w + 4, ' ');
  // The 4 is the two blanks before the column and the two after it. With w = 20 and a width of 80,
  // help starts after 24 blanks and has 56 characters per line.
  const int limit = width - static_cast<int>(w) - 4;

  std::string out = "usage: ";
  out += program;
  out += " [<flags>]\n\nFlags:\n";
  for (size_t r = 0; r < shown.size(); ++r) {
    const std::string& col = columns[r];
    const std::vector<std::string> lines = Reflow(shown[r]->help, limit);
    out += "  ";
    out += col;
    for (size_t n = CountRunes(col); n < w; ++n) out += ' ';
    out += "  ";
    // The row's first line ends here, and the help begins below at the same offset as its
    // continuation lines.
    if (col.size() >= kLongColumn) {
      out += '\n';
      out += offset;
    }
    out += lines[0];
    out += '\n';
    for (size_t l = 1; l < lines.size(); ++l) {
      out += offset;
      out += lines[l];
      out += '\n';
    }
  }
  out += '\n';
  return out;
}

std::string ManPage(std::string_view program, const std::vector<const Flag*>& flags) {
  bool any_short = false;
  for (const Flag* f : flags) any_short = any_short || f->short_letter != 0;
  std::string out;
  out += ".TH \"" + Roff(Upper(program)) + "\" 1 \"\" \"\" \"\"\n";
  out += ".SH NAME\n" + Roff(program) + "\n";
  out += ".SH SYNOPSIS\n\\fB" + Roff(program) + "\\fR [<flags>]\n";
  out += ".SH FLAGS\n";
  for (const Flag* f : flags) {
    // Unlisted flags drop out here as well, since being unlisted implies being hidden.
    if (f->hidden) continue;
    out += ".TP\n\\fB" + Roff(FlagColumn(*f, false, true)) + "\\fR\n";
    out += Roff(f->help) + "\n";
  }
  return out;
}

int UsageWidth(const std::optional<std::string>& columns, std::optional<int> terminal_columns) {
  if (columns && !columns->empty()) {
    const char* first = columns->data();
    const char* last = first + columns->size();
    // std::from_chars accepts a minus but no plus, so the plus is skipped by hand. "+-5" keeps its
    // plus and fails to parse instead of being read as -5.
    if (*first == '+' && last - first > 1 && first[1] != '-') ++first;  // "+80" is whole too
    int value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // The number must fill the whole string: "80x" or an overflowing value falls through to the
    // terminal's count. Zero and negative numbers are returned as they are.
    if (ec == std::errc() && ptr == last && first != last) return value;
  }
  if (terminal_columns && *terminal_columns > 0) return *terminal_columns;
  return 80;
}

}  // namespace moltrix::cli
