/*
 * Builds the scripts that make a shell call the program back with "--completion-bash" and the
 * typed words, and computes the answer to that call. The candidates come from two passes: one over
 * the earlier words to learn which flags are used up, one over the flags to match the word being
 * typed. The scripts derive their function name from the program name and quote that name where it
 * stands as a shell word.
 */
#include "cli/completion.h"

#include <set>

namespace moltrix::cli {
namespace {

// The program name as one shell word, in single quotes.
std::string ShellWord(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and the string opened again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The program name where it stands in a comment: control characters (a line feed
// would end the comment) become "?".
std::string CommentSafe(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// A shell function name made from the program name.
std::string FunctionName(std::string_view program) {
  std::string out = "_";
  for (char c : program) {
    // The test is on ASCII ranges and bytes, so "a-b" gives "_a_b_completion" and a two-byte UTF-8
    // letter gives two underscores. The leading underscore keeps a name such as "7z" from starting
    // with a digit.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out + "_completion";
}

const Flag* Find(const std::vector<const Flag*>& flags, std::string_view name) {
  for (const Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> CompletionCandidates(const std::vector<const Flag*>& flags,
                                              std::span<const std::string> words) {
  const std::string current = words.empty() ? std::string() : words.back();
  std::set<const Flag*> given;
  bool awaiting_value = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    // Reset for each word, so only the word directly before the current one can leave a value
    // pending.
    awaiting_value = false;
    const std::string& w = words[i];
    if (w.rfind("--", 0) != 0 || w.size() == 2) continue;
    std::string name = w.substr(2);
    const size_t eq = name.find('=');
    const bool has_value = eq != std::string::npos;
    if (has_value) name.resize(eq);
    const Flag* f = Find(flags, name);
    // The exact name is tried first, so a flag whose own name begins with "no-" is found as
    // itself.
    if (f == nullptr && name.rfind("no-", 0) == 0) {
      f = Find(flags, std::string_view(name).substr(3));
      // Only switches have a negated form; "--no-" before a text flag's name marks nothing as
      // given.
      if (f != nullptr && f->kind != Flag::Kind::kSwitch) f = nullptr;
    }
    if (f == nullptr) continue;
    given.insert(f);
    awaiting_value = f->kind == Flag::Kind::kText && !has_value;
  }
  std::vector<std::string> out;
  if (awaiting_value) return out;
  // While the word is "--n", only plain forms are offered; from "--no" on, the negated ones join
  // them. The plain form is still tested, as a flag's name may itself begin with "no".
  const bool negated = current.rfind("--no", 0) == 0;
  for (const Flag* f : flags) {
    if (f->hidden || given.count(f) != 0) continue;
    std::string form = "--" + f->name;
    if (form.rfind(current, 0) == 0) out.push_back(form);
    if (negated && f->kind == Flag::Kind::kSwitch) {
      form = "--no-" + f->name;
      if (form.rfind(current, 0) == 0) out.push_back(form);
    }
  }
  return out;
}

std::string BashCompletionScript(std::string_view program) {
  const std::string fn = FunctionName(program);
  std::string out;
  out += "# bash completion for " + CommentSafe(program) + "\n";
  // Quoting leaves a line feed as it is, so the comment filter has to be applied outside the
  // quoting.
  out += "# load it with: source <(" + CommentSafe(ShellWord(program)) +
         " --completion-script-bash)\n";
  out += fn + "() {\n";
  // Takes COMP_CWORD elements from index 1, which ends with the word under the cursor. The quotes
  // keep an empty word as an argument.
  out += "  local words=(\"${COMP_WORDS[@]:1:COMP_CWORD}\")\n";
  out +=
      "  mapfile -t COMPREPLY < <(\"${COMP_WORDS[0]}\" --completion-bash \"${words[@]}\" "
      "2>/dev/null)\n";
  out += "  return 0\n";
  out += "}\n";
  // With "-o default" bash completes file names when no candidate comes back, as after a text flag
  // waiting for its value.
  out += "complete -o default -F " + fn + " " + ShellWord(program) + "\n";
  return out;
}

std::string ZshCompletionScript(std::string_view program) {
  const std::string fn = FunctionName(program);
  std::string out;
  out += "#compdef " + CommentSafe(program) + "\n";
  out += "# zsh completion for " + CommentSafe(program) + "\n";
  out += fn + "() {\n";
  out += "  local out\n";
  out += "  local -a candidates\n";
  // zsh counts from 1, so words[1] is the command; the (@) flag keeps empty words inside the
  // quotes.
  out += "  out=\"$(\"${words[1]}\" --completion-bash \"${(@)words[2,CURRENT]}\" 2>/dev/null)\"\n";
  out += "  candidates=(${(f)out})\n";
  out += "  if (( ${#candidates} )); then\n";
  out += "    compadd -a candidates\n";
  out += "  else\n";
  out += "    _files\n";
  out += "  fi\n";
  out += "}\n";
  out += "compdef " + fn + " " + ShellWord(program) + "\n";
  return out;
}

}  // namespace moltrix::cli
