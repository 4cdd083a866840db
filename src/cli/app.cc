/*
 * Holds the declared flags and reads a command line against them, writing results straight into
 * the caller's variables. Declarations come first and store the defaults; Parse then works through
 * a queue of arguments, into which arguments files are expanded in place. While reading, it only
 * notes faults, repeats and requested actions, and settles which one counts at the end. An empty
 * result means the program should go on; a number means that output or an error was written and
 * gives the exit code.
 */
#include "cli/app.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <ostream>

#include "base/quote.h"
#include "cli/args_file.h"
#include "cli/completion.h"
#include "cli/flag.h"
#include "cli/usage.h"

namespace moltrix::cli {
namespace {

// Arguments files may name further files; past this depth the expansion is refused
// (a file that names itself would otherwise expand for ever).
constexpr int kMaxArgumentsFileDepth = 32;

// Trailing slashes go first, so "/opt/tool/" gives "tool" and "//" gives "/".
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Fails, giving nothing, when descriptor 2 is not a terminal, for example when it is redirected to
// a file.
std::optional<int> StderrColumns() {
  winsize ws{};
  if (::ioctl(2, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return static_cast<int>(ws.ws_col);
}

// One argument still to read, with the depth of arguments files it came from.
struct Pending {
  std::string text;
  int depth = 0;
};

}  // namespace

struct App::Impl {
  std::string program;
  // Each hook left unset falls back to the process's own stream, environment or terminal.
  Io io;
  std::deque<Flag> flags;  // declaration order; stable addresses
  // Storage for the parser's own switches (help and the hidden ones, version).
  std::deque<bool> own;
  std::string version_text;

  std::ostream& out() const { return io.out ? *io.out : std::cout; }
  std::ostream& err() const { return io.err ? *io.err : std::cerr; }

  // The default is stored at declaration, so the caller's variable holds a usable value even if
  // the flag is never given. The pointer is kept for Parse, so the variable must still exist then.
  Flag& Add(Flag f) {
    if (f.kind == Flag::Kind::kText) {
      *f.text = f.default_text;
    } else {
      *f.on = f.default_on;
    }
    flags.push_back(std::move(f));
    return flags.back();
  }

  void AddOwn(std::string name, std::string help, Flag::Action action, bool hidden) {
    Flag f;
    f.name = std::move(name);
    f.help = std::move(help);
    f.action = action;
    f.hidden = hidden;
    // A deque, because `f.on` keeps the address of this element while later calls add more.
    own.push_back(false);
    f.on = &own.back();
    Add(std::move(f));
  }

  // Matches the whole name only; with two flags of one name, the first declared is found.
  Flag* Find(std::string_view name) {
    for (Flag& f : flags) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }

  // Hidden flags are included. The pointers refer to the elements of `flags`, so the list must not
  // outlive them.
  std::vector<const Flag*> FlagList() const {
    std::vector<const Flag*> list;
    for (const Flag& f : flags) list.push_back(&f);
    return list;
  }

  int Width() const {
    const std::optional<std::string> columns =
        io.getenv ? io.getenv("COLUMNS") : []() -> std::optional<std::string> {
      const char* v = std::getenv("COLUMNS");
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    }();
    const std::optional<int> terminal =
        io.terminal_columns ? io.terminal_columns() : StderrColumns();
    return UsageWidth(columns, terminal);
  }

  int Fail(const std::string& message) {
    err() << program << ": error: " << message << ", try --help\n";
    err().flush();
    return 1;
  }

  // Version text goes to the error stream and everything else to the output stream.
  // `completion_words` matters only to kCompletionBash.
  int Act(const Flag& f, std::span<const std::string> completion_words) {
    switch (f.action) {
      case Flag::Action::kVersion:
        err() << version_text << '\n';
        err().flush();
        break;
      case Flag::Action::kHelpLong:
        out() << UsageText(program, FlagList(), Width(), /*long_form=*/true);
        break;
      case Flag::Action::kHelpMan:
        out() << ManPage(program, FlagList());
        break;
      case Flag::Action::kCompletionBash:
        for (const std::string& c : CompletionCandidates(FlagList(), completion_words)) {
          out() << c << '\n';
        }
        break;
      case Flag::Action::kCompletionScriptBash:
        out() << BashCompletionScript(program);
        break;
      case Flag::Action::kCompletionScriptZsh:
        out() << ZshCompletionScript(program);
        break;
      // Parse never passes these two: turn_on keeps them out of `action`.
      case Flag::Action::kHelp:
      case Flag::Action::kNone:
        break;
    }
    out().flush();
    return 0;
  }

  std::optional<int> Parse(std::span<const std::string> args);
};

App::App(std::string_view program_path, Io io) : impl_(std::make_unique<Impl>()) {
  impl_->program = BaseName(program_path);
  impl_->io = std::move(io);
  using A = Flag::Action;
  // The parser's own switches are declared before the caller's, so they come first in FlagList and
  // in name lookups.
  impl_->AddOwn("help", "Show context-sensitive help (also try --help-long and --help-man).",
                A::kHelp, false);
  impl_->AddOwn("help-long", "Generate long help.", A::kHelpLong, true);
  impl_->AddOwn("help-man", "Generate a man page.", A::kHelpMan, true);
  impl_->AddOwn("completion-bash", "Output possible completions for the given args.",
                A::kCompletionBash, true);
  impl_->AddOwn("completion-script-bash", "Generate completion script for bash.",
                A::kCompletionScriptBash, true);
  impl_->AddOwn("completion-script-zsh", "Generate completion script for ZSH.",
                A::kCompletionScriptZsh, true);
}

App::~App() = default;

void App::Text(std::string name, std::string help, std::string default_value, std::string* value) {
  Flag f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.kind = Flag::Kind::kText;
  f.default_text = std::move(default_value);
  f.text = value;
  impl_->Add(std::move(f));
}

// Parse looks at neither `hidden` nor `unlisted`, so the flag is accepted on the command line like
// any other.
void App::UnlistedText(std::string name, std::string help, std::string default_value,
                       std::string* value) {
  Flag f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.kind = Flag::Kind::kText;
  f.hidden = true;
  f.unlisted = true;
  f.default_text = std::move(default_value);
  f.text = value;
  impl_->Add(std::move(f));
}

void App::Switch(std::string name, std::string help, bool default_value, bool* value) {
  Flag f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.default_on = default_value;
  f.on = value;
  impl_->Add(std::move(f));
}

void App::Version(std::string text) {
  impl_->version_text = std::move(text);
  // "--version" is an unknown flag until this has been called.
  impl_->AddOwn("version", "Show application version.", Flag::Action::kVersion, false);
}

void App::HelpShort(char letter) {
  // The constructor has already declared "help". A letter of 0 means that the flag has no short
  // form.
  if (Flag* help = impl_->Find("help")) help->short_letter = letter;
}

const std::string& App::program() const { return impl_->program; }

std::string App::Usage(int width) const {
  return UsageText(impl_->program, impl_->FlagList(), width);
}

std::optional<int> App::Parse(std::span<const std::string> args) { return impl_->Parse(args); }

// Variables are written as the flags are read, so after a fault some already hold new values; the
// caller should use them only when the result is empty.
std::optional<int> App::Impl::Parse(std::span<const std::string> args) {
  std::deque<Pending> pending;
  for (const std::string& a : args) pending.push_back(Pending{a, 0});

  std::optional<std::string> fault;
  const Flag* action = nullptr;  // the first version or hidden flag turned on
  bool help = false;
  std::optional<std::string> repeated;  // the first flag given twice
  std::vector<std::string> completion_words;
  // Keyed by flag rather than by spelling, so "--x --no-x" counts as a repeat.
  std::map<const Flag*, int> seen;
  bool only_positional = false;  // after "--"

  // Takes the next argument, expanding arguments files in place. False at the end or
  // on a fault (then `fault` is set).
  const auto next = [&](bool peek, std::string* arg) -> bool {
    while (!pending.empty()) {
      Pending& front = pending.front();
      // After "--" an argument such as "@name" is taken literally and opens no file.
      if (only_positional || front.text.empty() || front.text[0] != '@') {
        *arg = front.text;
        // A peek leaves the argument queued, but any arguments file in front of it has been
        // expanded for good.
        if (!peek) pending.pop_front();
        return true;
      }
      if (front.text.size() == 1) {
        fault = "expected @ file to expand arguments from";
        return false;
      }
      // Copied, because `front` is destroyed by the pop below while its path and depth are still
      // needed.
      const std::string path = front.text.substr(1);
      const int depth = front.depth + 1;
      // A file named on the command line has depth 1, so 32 nested files are accepted and the 33rd
      // is refused.
      if (depth > kMaxArgumentsFileDepth) {
        fault =
            "failed to read arguments from " + Quote(path) + ": arguments files nested too deeply";
        return false;
      }
      Result<std::vector<std::string>> lines = ReadArgumentsFile(path);
      if (!lines.ok()) {
        fault = lines.status().message();
        return false;
      }
      pending.pop_front();
      // Pushed last line first, so that they are read in file order and before whatever followed
      // the "@" argument. An empty file adds nothing and the loop moves on.
      for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
        pending.push_front(Pending{std::move(*it), depth});
      }
    }
    return false;
  };

  const auto record = [&](const Flag& f) {
    if (++seen[&f] == 2 && !repeated) repeated = f.name;
  };
  const auto turn_on = [&](Flag& f) {
    *f.on = true;
    if (f.action == Flag::Action::kHelp) help = true;
    // The first action wins, while help is only noted, so "--help --version" prints the version.
    if (f.action != Flag::Action::kNone && f.action != Flag::Action::kHelp && !action) {
      action = &f;
    }
  };

  std::string arg;
  while (!fault && next(false, &arg)) {
    if (only_positional) {
      fault = "unexpected " + arg;
      break;
    }
    if (arg == "--") {
      only_positional = true;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      // Splits at the first "=": "--a=b=c" gives the value "b=c", and "--a=" gives an empty value,
      // which still counts as given.
      if (const size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      bool negated = false;
      Flag* f = Find(name);
      // The full name is tried first, so a flag really called "no-x" takes precedence over
      // negating "x". Text flags cannot be negated.
      if (f == nullptr && name.rfind("no-", 0) == 0) {
        f = Find(std::string_view(name).substr(3));
        if (f != nullptr && f->kind != Flag::Kind::kSwitch) f = nullptr;
        negated = f != nullptr;
      }
      if (f == nullptr) {
        fault = "unknown long flag '--" + name + "'";
        break;
      }
      if (f->kind == Flag::Kind::kText) {
        if (!value) {
          std::string next_arg;
          // Only peeks, so that the check below can look before anything is taken. A value
          // starting with "-" must be written "--name=-1"; as a separate argument it is refused.
          const bool have = next(true, &next_arg);
          // Keeps the more exact text from a failed arguments file instead of the general one
          // below.
          if (fault) break;
          if (!have || next_arg.rfind("-", 0) == 0) {
            fault = "expected argument for flag '--" + name + "'";
            break;
          }
          next(false, &next_arg);
          value = std::move(next_arg);
        }
        record(*f);
        *f->text = std::move(*value);
        continue;
      }
      record(*f);
      if (negated) {
        *f->on = false;
      } else {
        turn_on(*f);
      }
      // Checked after turn_on, so "--version=x" still prints the version: an action outranks a
      // fault.
      if (value) {
        fault = "unexpected " + *value;
        break;
      }
      if (!negated && f->action == Flag::Action::kCompletionBash) {
        // Everything after it is the command line being completed, not ours to read.
        for (const Pending& p : pending) completion_words.push_back(p.text);
        // Emptying the queue ends the loop, so the words being completed are neither checked as
        // flags nor expanded from files.
        pending.clear();
      }
      continue;
    }
    if (arg.rfind("-", 0) == 0) {
      if (arg.size() == 1) {
        fault = "unknown short flag '-'";
        break;
      }
      // Letters may be bundled, as in "-ab", and each must be a switch; a text flag has no short
      // form here.
      for (size_t i = 1; i < arg.size() && !fault; ++i) {
        Flag* f = nullptr;
        for (Flag& candidate : flags) {
          if (candidate.short_letter != 0 && candidate.short_letter == arg[i]) f = &candidate;
        }
        if (f == nullptr || f->kind != Flag::Kind::kSwitch) {
          // A letter is one character, which may take several bytes.
          size_t len = 1;
          // Continuation bytes have the form 10xxxxxx, so "é" (C3 A9) gives a length of 2 and is
          // shown whole.
          while (i + len < arg.size() &&
                 (static_cast<unsigned char>(arg[i + len]) & 0xC0) == 0x80) {
            ++len;
          }
          fault = "unknown short flag '-" + arg.substr(i, len) + "'";
          break;
        }
        record(*f);
        turn_on(*f);
      }
      continue;
    }
    // No positional arguments are accepted; setting `fault` ends the loop.
    fault = "unexpected " + arg;
  }

  // The order is the precedence. An action runs despite a fault, a fault hides the help, and a
  // repeat is reported only when nothing else applies, so "--help --help" still prints the usage.
  if (action) return Act(*action, completion_words);
  if (fault) return Fail(*fault);
  if (help) {
    err() << UsageText(program, FlagList(), Width());
    err().flush();
    return 0;
  }
  if (repeated) return Fail("flag '" + *repeated + "' cannot be repeated");
  return std::nullopt;
}

}  // namespace moltrix::cli
